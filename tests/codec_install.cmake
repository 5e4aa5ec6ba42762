# The codec library as it is installed: cmake --install into a fresh prefix, then a C99 caller
# of libpcx alone built against it with pkg-config and with find_package(Pcx).
if(WIN32)
    return()
endif()
set(pcx_codec_caller_flags "${CMAKE_C_FLAGS}")
if(PCX_SANITIZE)
    string(APPEND pcx_codec_caller_flags
           " -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer")
endif()
find_program(PCX_PKG_CONFIG pkg-config REQUIRED)
add_test(NAME install.codec_library
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                 -DPREFIX=${CMAKE_BINARY_DIR}/codec-install-test/prefix
                 -DLIBDIR=${CMAKE_INSTALL_LIBDIR} -DCC=${CMAKE_C_COMPILER}
                 -DCFLAGS=${pcx_codec_caller_flags} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
                 -DWORK=${CMAKE_BINARY_DIR}/codec-install-test/work -DPKG_CONFIG=${PCX_PKG_CONFIG}
                 -DGENERATOR=${CMAKE_GENERATOR}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/codec_install/check_install.cmake)

# Installs the build into a fresh prefix and checks the codec library there: it needs none of
# the project's other libraries, and a C99 caller built against it (once with pkg-config's
# flags, once through find_package(Pcx)) decodes the fixtures as their references.
# Arguments: BUILD_DIR, PREFIX, LIBDIR, CC, CFLAGS, SOURCE_DIR, WORK, PKG_CONFIG, GENERATOR.
file(REMOVE_RECURSE ${PREFIX} ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
set(library ${PREFIX}/${LIBDIR}/libpcx.so)
foreach(file ${library} ${PREFIX}/${LIBDIR}/libpcx.a ${PREFIX}/include/pcx/pcx.h
             ${PREFIX}/${LIBDIR}/pkgconfig/pcx.pc ${PREFIX}/${LIBDIR}/cmake/Pcx/PcxConfig.cmake)
    if(NOT EXISTS ${file})
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()

# Nothing of the module, the host library or the kernel stand-in.
execute_process(COMMAND ldd ${library} OUTPUT_VARIABLE needed)
if(needed MATCHES "Tq7")
    message(FATAL_ERROR "libpcx needs the project's other libraries:\n${needed}")
endif()
execute_process(COMMAND nm -D --undefined-only ${library} OUTPUT_VARIABLE undefined)
if(undefined MATCHES "(Global|Host|DataFile|Percent|SetErrorStatus|RaiseException)")
    message(FATAL_ERROR "libpcx leaves the project's symbols undefined:\n${undefined}")
endif()

# The fixtures whose references are what the module loads: all but Pillow's 1-bit file, whose
# two colours are both black in the file and black and white in Pillow's reference.
file(GLOB fixtures ${SOURCE_DIR}/tests/fixtures/*.pcx)
list(FILTER fixtures EXCLUDE REGEX "pillow_1bit")
set(refused ${SOURCE_DIR}/tests/fixtures/README.md)
separate_arguments(extra UNIX_COMMAND "${CFLAGS}")

set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs pcx
                RESULT_VARIABLE result OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know pcx")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND ${CC} -std=c99 -Wall -Wextra -Wpedantic -Werror ${extra}
                        ${SOURCE_DIR}/tests/codec_install/caller.c ${flags}
                        -Wl,-rpath,${PREFIX}/${LIBDIR} -o ${WORK}/caller
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the C99 caller does not build with pkg-config's flags for pcx")
endif()
execute_process(COMMAND ${WORK}/caller ${fixtures} -- ${refused} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the pkg-config caller failed: ${result}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/codec_install/consumer
                        -B ${WORK}/consumer -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${PREFIX}
                        -DCMAKE_C_COMPILER=${CC} "-DCMAKE_C_FLAGS=${CFLAGS}"
                        -DCMAKE_C_STANDARD=99 -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
                RESULT_VARIABLE result OUTPUT_QUIET)
if(result EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/consumer RESULT_VARIABLE result
                    OUTPUT_QUIET)
endif()
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the find_package(Pcx) caller does not build")
endif()
execute_process(COMMAND ${WORK}/consumer/caller ${fixtures} -- ${refused} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the find_package(Pcx) caller failed: ${result}")
endif()

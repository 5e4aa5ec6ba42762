# Install checks: cmake --install into a fresh prefix, then a C caller built against the
# installed tree once with pkg-config's flags and once through find_package(Tq7Pcx).
# The Windows build's install has its own check (install_win32.cmake).
if(WIN32)
    return()
endif()
set(pcx_install_work ${CMAKE_BINARY_DIR}/install-test)
set(pcx_install_prefix ${pcx_install_work}/prefix)
set(pcx_caller_flags "${CMAKE_C_FLAGS}")
if(PCX_SANITIZE)
    string(APPEND pcx_caller_flags
           " -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer")
endif()
find_program(PCX_PKG_CONFIG pkg-config)

add_test(NAME install.tree
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPREFIX=${pcx_install_prefix}
                 -DLIBDIR=${CMAKE_INSTALL_LIBDIR} -DINCLUDEDIR=${PCX_INSTALL_INCLUDEDIR}
                 -DBINDIR=${CMAKE_INSTALL_BINDIR} -DMANDIR=${CMAKE_INSTALL_MANDIR}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/install/install_tree.cmake)
set_tests_properties(install.tree PROPERTIES FIXTURES_SETUP pcx_installed)

add_test(NAME install.pkg_config_caller
         COMMAND ${CMAKE_COMMAND} -DPREFIX=${pcx_install_prefix} -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
                 -DCC=${CMAKE_C_COMPILER} -DCFLAGS=${pcx_caller_flags}
                 -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/install/caller.c
                 -DWORK=${pcx_install_work}/pkg-config -DPKG_CONFIG=${PCX_PKG_CONFIG}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/install/pkg_config_caller.cmake)
add_test(NAME install.find_package_caller
         COMMAND ${CMAKE_COMMAND} -DPREFIX=${pcx_install_prefix} -DCC=${CMAKE_C_COMPILER}
                 -DCFLAGS=${pcx_caller_flags}
                 -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/install/consumer
                 -DWORK=${pcx_install_work}/find-package -DGENERATOR=${CMAKE_GENERATOR}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/install/find_package_caller.cmake)
set_tests_properties(install.pkg_config_caller install.find_package_caller PROPERTIES
                     FIXTURES_REQUIRED pcx_installed SKIP_REGULAR_EXPRESSION "SKIP: ")

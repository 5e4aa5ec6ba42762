# The Windows build's install check: the DLLs in bin/, the import libraries and .def files in
# lib/, the headers in include/tq7pcx/; then the C caller built against the installed tree
# and run under Wine beside the installed DLLs.
if(NOT WIN32)
    return()
endif()
add_test(NAME install.win32_tree_and_caller
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                 -DPREFIX=${CMAKE_BINARY_DIR}/install-test/prefix
                 -DLIBDIR=${CMAKE_INSTALL_LIBDIR} -DINCLUDEDIR=${PCX_INSTALL_INCLUDEDIR}
                 -DBINDIR=${CMAKE_INSTALL_BINDIR} -DCC=${CMAKE_C_COMPILER}
                 -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
                 -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/install/caller.c
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/install/install_tree_win32.cmake)

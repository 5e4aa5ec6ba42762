# The Windows build's install check: the DLLs in bin/, the import libraries (.dll.a and .lib)
# and .def files in lib/, the headers in include/tq7pcx/ and nothing a caller cannot use; then
# callers built against the installed tree in each form the headers promise to take, run under
# Wine beside the installed DLLs.
if(NOT WIN32)
    return()
endif()
add_test(NAME install.win32_tree_and_callers
         COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                 -DPREFIX=${CMAKE_BINARY_DIR}/install-test/prefix
                 -DLIBDIR=${CMAKE_INSTALL_LIBDIR} -DINCLUDEDIR=${PCX_INSTALL_INCLUDEDIR}
                 -DBINDIR=${CMAKE_INSTALL_BINDIR} -DCC=${CMAKE_C_COMPILER}
                 -DCXX=${CMAKE_CXX_COMPILER} -DDLLTOOL=${CMAKE_DLLTOOL}
                 -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
                 -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/install
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/install/install_tree_win32.cmake)
set_tests_properties(install.win32_tree_and_callers PROPERTIES FIXTURES_SETUP pcx_win32_installed)

# The MSVC-style check, on the same install: clang's MSVC mode and lld-link in place of MSVC.
find_program(PCX_CLANG NAMES clang clang-14)
find_program(PCX_LLD_LINK NAMES lld-link lld-link-14)
add_test(NAME install.win32_msvc_style_caller
         COMMAND ${CMAKE_COMMAND} -DPREFIX=${CMAKE_BINARY_DIR}/install-test/prefix
                 -DLIBDIR=${CMAKE_INSTALL_LIBDIR} -DINCLUDEDIR=${PCX_INSTALL_INCLUDEDIR}
                 -DBINDIR=${CMAKE_INSTALL_BINDIR} -DCLANG=${PCX_CLANG}
                 -DLLD_LINK=${PCX_LLD_LINK} -DLLVM_DLLTOOL=${PCX_LLVM_DLLTOOL}
                 -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
                 -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}/install
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/install/msvc_caller.cmake)
set_tests_properties(install.win32_msvc_style_caller PROPERTIES
                     FIXTURES_REQUIRED pcx_win32_installed SKIP_REGULAR_EXPRESSION "SKIP: ")

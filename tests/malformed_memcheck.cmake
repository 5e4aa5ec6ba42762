# The malformed-file table once more under valgrind's memcheck: any invalid read or write, use
# of uninitialised memory, or leak fails the test. Not with the sanitizers, which valgrind
# cannot run beside, and not in 32-bit builds, where valgrind needs the i386 C library's
# debugging symbols (libc6-dbg:i386) to start.
find_program(PCX_VALGRIND valgrind)
if(PCX_VALGRIND AND NOT PCX_SANITIZE AND CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_test(NAME MalformedFile.UnderMemcheck
             COMMAND ${PCX_VALGRIND} --quiet --error-exitcode=1 --leak-check=full
                     --errors-for-leak-kinds=definite,indirect,possible
                     $<TARGET_FILE:malformed_file_test>)
    set_tests_properties(MalformedFile.UnderMemcheck PROPERTIES TIMEOUT 1800 LABELS memcheck)
endif()

# Same bytes on both systems: the Windows pcx.exe (under Wine) and the Linux pcx, run on every
# fixture and on generated bitmaps at 1, 4, 8 and 24 bits, must write identical BMP and PCX
# files and say the same things. A test of the Windows build: the Linux tool is the one the
# release preset builds (PCX_LINUX_TOOL), and the test is skipped when it is not there.
if(NOT WIN32 OR NOT TARGET pcx)
    return()
endif()
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
    return()
endif()
set(PCX_LINUX_TOOL ${CMAKE_SOURCE_DIR}/build/release/bin/pcx CACHE FILEPATH
    "The Linux pcx the Windows pcx.exe is compared with")
add_test(NAME SameBytes.LinuxAndWindowsToolsWriteIdenticalFiles
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/same_bytes/compare.py
                 --linux ${PCX_LINUX_TOOL} --windows $<TARGET_FILE:pcx>
                 --wine-run ${CMAKE_CROSSCOMPILING_EMULATOR}
                 --fixtures ${CMAKE_CURRENT_SOURCE_DIR}/fixtures
                 --work ${CMAKE_CURRENT_BINARY_DIR}/same-bytes)
set_tests_properties(SameBytes.LinuxAndWindowsToolsWriteIdenticalFiles PROPERTIES
                     SKIP_REGULAR_EXPRESSION "SKIP: " TIMEOUT 900)

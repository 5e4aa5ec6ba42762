# Windows programs built here run under Wine: the tests, and the test discovery at build
# time, go through build/<preset>/wine-run, which keeps a prefix of its own under the build
# tree.
find_program(PCX_WINE wine REQUIRED)
find_program(PCX_WINESERVER wineserver REQUIRED)
set(PCX_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE
               @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

# The fuzz targets' seed generator, built and run with the tests too: every file it saves
# must load back as the bitmap it saved.
include(${CMAKE_SOURCE_DIR}/fuzz/corpus_target.cmake)
add_test(NAME FuzzSeeds.SavedFilesLoadBack
         COMMAND pcx_make_corpus ${CMAKE_CURRENT_BINARY_DIR}/fuzz_seeds)

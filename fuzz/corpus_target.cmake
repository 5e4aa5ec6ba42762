# The seed-corpus generator, built with the fuzz targets and, through tests/, in every build
# that has the tests.
include_guard(GLOBAL)
add_executable(pcx_make_corpus ${CMAKE_CURRENT_LIST_DIR}/make_corpus.cpp)
target_link_libraries(pcx_make_corpus PRIVATE pcx_core)

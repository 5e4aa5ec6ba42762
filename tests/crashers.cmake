# Inputs that once broke something (tests/crashers/TARGET/*, listed in its README), each run
# through the check of the fuzz target that it is an input of, built here without libFuzzer:
# one ctest test per file. The targets' files live in memory (memfd), so not on Windows.
if(NOT WIN32)
    foreach(target IN ITEMS codec load rle expand bmp)
        add_executable(${target}_replay ${CMAKE_SOURCE_DIR}/fuzz/${target}_fuzz.cpp
                                        ${CMAKE_CURRENT_SOURCE_DIR}/crashers/replay_main.cpp)
        target_include_directories(${target}_replay PRIVATE ${CMAKE_SOURCE_DIR})
        target_link_libraries(${target}_replay PRIVATE pcx_reference pcx_core)
        file(GLOB inputs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/crashers/${target}/*)
        foreach(input IN LISTS inputs)
            get_filename_component(name ${input} NAME)
            add_test(NAME Crasher.${target}.${name} COMMAND ${target}_replay ${input})
        endforeach()
    endforeach()
    target_link_libraries(bmp_replay PRIVATE pcx_imagefile)
    # A codec input that once took minutes must take well under a second again.
    file(GLOB inputs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/crashers/codec/*)
    foreach(input IN LISTS inputs)
        get_filename_component(name ${input} NAME)
        set_tests_properties(Crasher.codec.${name} PROPERTIES TIMEOUT 10)
    endforeach()
endif()

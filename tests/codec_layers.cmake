# The codec library stands alone: no source compiled into libpcx includes, directly or through
# another header of the tree, a header of the module, the host library or the kernel services.
get_target_property(pcx_codec_engine_sources pcx_codec_objects SOURCES)
get_target_property(pcx_codec_driver_sources pcx_static SOURCES)
set(pcx_codec_sources)
foreach(source IN LISTS pcx_codec_engine_sources pcx_codec_driver_sources)
    if(source MATCHES "TARGET_OBJECTS")
        continue()
    endif()
    if(NOT IS_ABSOLUTE ${source})
        set(source ${CMAKE_SOURCE_DIR}/codec/${source})
    endif()
    list(APPEND pcx_codec_sources ${source})
endforeach()
add_test(NAME CodecLayers.NoHeaderOfTheModuleHostOrKernel
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
                 "-DSOURCES=${pcx_codec_sources}"
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/codec_layers/check_includes.cmake)

# The shipped Windows binaries: each gets a VERSIONINFO resource with the project's version
# (cmake/version.rc.in), is linked stripped, and says in its PE header the oldest Windows its
# imports allow: Vista (6.0), whose GetTickCount64 and slim reader-writer locks the static
# runtime (winpthread, libstdc++) imports. The programs get the clock of platform/clock_win32.c
# in place of winpthread's, which would import SetSystemTime. The PE-shape test
# (tests/module_exports_win32_test.cpp) checks all of it on the binaries themselves.
#
# pcx_windows_binary(TARGET DESCRIPTION)
function(pcx_windows_binary target description)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
        set(pcx_rc_type VFT_APP)
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/clock_win32.c)
    else()
        set(pcx_rc_type VFT_DLL)
    endif()
    set(pcx_rc_name "$<TARGET_FILE_BASE_NAME:${target}>")
    set(pcx_rc_file "$<TARGET_FILE_NAME:${target}>")
    set(pcx_rc_description ${description})
    # The version and the texts first, then the target's file name.
    set(rc ${PROJECT_BINARY_DIR}/version/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc}.in @ONLY)
    file(GENERATE OUTPUT ${rc} INPUT ${rc}.in)
    target_sources(${target} PRIVATE ${rc})
    target_link_options(${target} PRIVATE -s
        -Wl,--major-subsystem-version,6 -Wl,--minor-subsystem-version,0
        -Wl,--major-os-version,6 -Wl,--minor-os-version,0)
endfunction()

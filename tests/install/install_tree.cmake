# Installs the build into a fresh prefix and checks that the tree holds what callers need.
# Arguments: BUILD_DIR, PREFIX, LIBDIR, INCLUDEDIR, BINDIR, MANDIR.
include(${CMAKE_CURRENT_LIST_DIR}/install_fresh.cmake)
pcx_install_fresh(${BUILD_DIR} ${PREFIX}
    ${LIBDIR}/libTq7Kernel.so ${LIBDIR}/libTq7Com.so ${LIBDIR}/libTq7Pcx.so
    ${LIBDIR}/libTq7Pcx.so.1
    ${INCLUDEDIR}/platform/windows_kernel.h ${INCLUDEDIR}/host/host_services.h
    ${INCLUDEDIR}/module/module_interface.h ${INCLUDEDIR}/module/module_shared.h
    ${BINDIR}/pcx ${BINDIR}/pcx-sample ${MANDIR}/man1/pcx.1
    ${LIBDIR}/cmake/Tq7Pcx/Tq7PcxConfig.cmake ${LIBDIR}/cmake/Tq7Pcx/Tq7PcxConfigVersion.cmake
    ${LIBDIR}/cmake/Tq7Pcx/Tq7PcxTargets.cmake ${LIBDIR}/pkgconfig/tq7pcx.pc)

# Only what a caller can use: the kernel stand-in's declarations and its heap's debug
# interface, which libTq7Kernel exports, but not the module's exception guards or the host
# library's test hooks, which no installed library has.
foreach(header platform/windows_kernel_posix.h platform/kernel_debug.h module/progress_relay.h)
    if(NOT EXISTS ${PREFIX}/${INCLUDEDIR}/${header})
        message(FATAL_ERROR "not installed: ${header}")
    endif()
endforeach()
foreach(header platform/platform_guard.h platform/platform_guard_posix.h
               platform/platform_guard_win32.h host/host_debug.h)
    if(EXISTS ${PREFIX}/${INCLUDEDIR}/${header})
        message(FATAL_ERROR "installed, but not for callers: ${header}")
    endif()
endforeach()
if(EXISTS ${PREFIX}/${LIBDIR}/libTq7ComTest.so)
    message(FATAL_ERROR "the host library's test build was installed")
endif()

# The installed programs run from the installed libraries.
set(sample ${PREFIX}/../installed-sample.pcx)
execute_process(COMMAND ${PREFIX}/${BINDIR}/pcx-sample ${sample} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "installed pcx-sample failed: ${result}")
endif()
execute_process(COMMAND ${PREFIX}/${BINDIR}/pcx info ${sample}
                RESULT_VARIABLE result OUTPUT_VARIABLE description)
if(NOT result EQUAL 0 OR NOT description MATCHES "Width: 64\nHeight: 48\n")
    message(FATAL_ERROR "installed pcx info failed (${result}): ${description}")
endif()
message(STATUS "installed into ${PREFIX}")

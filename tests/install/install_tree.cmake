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

# Installs the Windows build into a fresh prefix, checks the layout, and builds and runs a C
# caller against it.
# Arguments: BUILD_DIR, PREFIX, LIBDIR, INCLUDEDIR, BINDIR, CC, EMULATOR, SOURCE.
include(${CMAKE_CURRENT_LIST_DIR}/install_fresh.cmake)
pcx_install_fresh(${BUILD_DIR} ${PREFIX}
    ${BINDIR}/Tq7Pcx.dll ${BINDIR}/Tq7Com.dll ${BINDIR}/pcx.exe
    ${LIBDIR}/libTq7Pcx.dll.a ${LIBDIR}/libTq7Com.dll.a ${LIBDIR}/Tq7Pcx.def ${LIBDIR}/Tq7Com.def
    ${INCLUDEDIR}/platform/windows_kernel.h ${INCLUDEDIR}/host/host_services.h
    ${INCLUDEDIR}/module/module_interface.h ${INCLUDEDIR}/module/module_shared.h)
# The kernel is the system's: the counting test library is not part of the install.
if(EXISTS ${PREFIX}/${BINDIR}/Tq7Kernel.dll)
    message(FATAL_ERROR "the test library Tq7Kernel.dll was installed")
endif()

set(caller ${PREFIX}/${BINDIR}/caller.exe)
execute_process(COMMAND ${CC} -std=c11 -Wall -Wextra -Werror ${SOURCE}
                        -I${PREFIX}/${INCLUDEDIR} -L${PREFIX}/${LIBDIR} -lTq7Pcx -lTq7Com
                        -static-libgcc -o ${caller}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the C caller does not build against the installed tree")
endif()
set(work ${PREFIX}/../caller-files)
file(MAKE_DIRECTORY ${work})
execute_process(COMMAND ${EMULATOR} ${caller} ${work}/caller.pcx ${work}/missing.pcx
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the C caller failed: ${result}")
endif()
message(STATUS "installed into ${PREFIX}")

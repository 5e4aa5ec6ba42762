# Installs the Windows build into a fresh prefix, checks the layout, compiles every installed
# header in each dialect, and builds and runs callers against the install alone, in every form
# the headers promise to take: C89 with -pedantic,
# C11 linked with mingw's -static, stdcall by default (-mrtd), under the caller's own
# #pragma pack(1), with NOGDI and with WIN32_LEAN_AND_MEAN, and a C++98 and a C++11 caller
# whose callback catches its own exception and cancels. Each runs under Wine beside the
# installed DLLs.
# Arguments: BUILD_DIR, PREFIX, LIBDIR, INCLUDEDIR, BINDIR, CC, CXX, DLLTOOL, EMULATOR,
# SOURCE_DIR.
include(${CMAKE_CURRENT_LIST_DIR}/install_fresh.cmake)
pcx_install_fresh(${BUILD_DIR} ${PREFIX}
    ${BINDIR}/Tq7Pcx.dll ${BINDIR}/Tq7Com.dll ${BINDIR}/pcx.exe ${BINDIR}/pcx-sample.exe
    ${LIBDIR}/libTq7Pcx.dll.a ${LIBDIR}/libTq7Com.dll.a ${LIBDIR}/Tq7Pcx.lib ${LIBDIR}/Tq7Com.lib
    ${LIBDIR}/Tq7Pcx.def ${LIBDIR}/Tq7Com.def
    ${INCLUDEDIR}/platform/windows_kernel.h ${INCLUDEDIR}/host/host_services.h
    ${INCLUDEDIR}/module/module_interface.h ${INCLUDEDIR}/module/module_shared.h)
# The codec library's DLL, where the build has it, with its Microsoft-format import library.
if(EXISTS ${PREFIX}/${BINDIR}/libpcx.dll AND NOT EXISTS ${PREFIX}/${LIBDIR}/pcx.lib)
    message(FATAL_ERROR "libpcx.dll installed without pcx.lib")
endif()
# The kernel is the system's: the counting test library, the host library's test build and
# the headers of what only POSIX or only the build has are not part of the install.
foreach(file ${BINDIR}/Tq7Kernel.dll ${BINDIR}/Tq7ComTest.dll ${LIBDIR}/libTq7ComTest.dll.a
             ${INCLUDEDIR}/platform/windows_kernel_posix.h ${INCLUDEDIR}/platform/kernel_debug.h
             ${INCLUDEDIR}/platform/platform_guard.h ${INCLUDEDIR}/platform/platform_guard_win32.h
             ${INCLUDEDIR}/platform/platform_guard_posix.h ${INCLUDEDIR}/host/host_debug.h)
    if(EXISTS ${PREFIX}/${file})
        message(FATAL_ERROR "installed, but not for callers: ${file}")
    endif()
endforeach()
file(READ ${PREFIX}/${LIBDIR}/cmake/Tq7Pcx/Tq7PcxConfig.cmake config)
if(config MATCHES "Tq7Kernel")
    message(FATAL_ERROR "Tq7PcxConfig.cmake names Tq7Kernel, which is not installed here")
endif()

# Every installed header, the codec library's pcx/pcx.h among them, in each dialect and form.
set(header_flags -Wall -Wextra -Werror -I${PREFIX}/${INCLUDEDIR} -I${PREFIX}/include)
if(EXISTS ${PREFIX}/include/pcx/pcx.h)
    list(APPEND header_flags -DHAVE_CODEC_HEADER)
endif()
foreach(dialect "${CC};c;-std=c89" "${CC};c;-std=c99" "${CXX};c++;-std=c++98"
                "${CXX};c++;-std=c++11")
    list(GET dialect 0 compiler)
    list(GET dialect 1 language)
    list(GET dialect 2 standard)
    foreach(define NONE NOGDI WIN32_LEAN_AND_MEAN CALLER_PACK1)
        set(extra)
        if(NOT define STREQUAL "NONE")
            set(extra -D${define})
        endif()
        execute_process(COMMAND ${compiler} -fsyntax-only -pedantic ${standard} ${extra}
                                ${header_flags} -x ${language} ${SOURCE_DIR}/headers.c
                        RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "the installed headers fail: ${standard} ${extra}")
        endif()
    endforeach()
endforeach()

set(include -I${PREFIX}/${INCLUDEDIR})
set(libraries -L${PREFIX}/${LIBDIR} -lTq7Pcx -lTq7Com)
set(warnings -Wall -Wextra -Werror)
set(work ${PREFIX}/../caller-files)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
# GCC's -mrtd drops the @N of every stdcall name, the explicit WINAPI of <windows.h> too, so a
# -mrtd program finds kernel32's calls only in an import library without it (as a -k .def
# gives). The calls themselves stay stdcall, as kernel32's are.
file(WRITE ${work}/kernel32-mrtd.def
     "LIBRARY KERNEL32.dll\nEXPORTS\nGlobalAlloc\nGlobalLock\nGlobalUnlock\nGlobalFree\n")
execute_process(COMMAND ${DLLTOOL} -d ${work}/kernel32-mrtd.def -l ${work}/libkernel32-mrtd.a
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "no undecorated kernel32 import library for the -mrtd caller")
endif()
# name | compiler | source | flags (kept apart by commas) | libraries after the module's
set(callers
    "c89|${CC}|caller.c|-std=c89,-pedantic,-static-libgcc"
    "c11-static|${CC}|caller.c|-std=c11,-Wpedantic,-static"
    "mrtd|${CC}|caller.c|-std=c11,-Wpedantic,-mrtd,-static-libgcc|${work}/libkernel32-mrtd.a"
    "pack1|${CC}|caller.c|-std=c11,-Wpedantic,-DCALLER_PACK1,-static-libgcc"
    "nogdi|${CC}|caller.c|-std=c99,-Wpedantic,-DNOGDI,-static-libgcc"
    "lean|${CC}|caller.c|-std=c99,-Wpedantic,-DWIN32_LEAN_AND_MEAN,-static-libgcc"
    "cxx98|${CXX}|caller_win32.cpp|-std=c++98,-pedantic,-static"
    "cxx11|${CXX}|caller_win32.cpp|-std=c++11,-pedantic,-static")
foreach(caller IN LISTS callers)
    string(REPLACE "|" ";" fields "${caller}")
    list(GET fields 0 name)
    list(GET fields 1 compiler)
    list(GET fields 2 source)
    list(GET fields 3 flags)
    string(REPLACE "," ";" flags "${flags}")
    set(extra)
    list(LENGTH fields count)
    if(count GREATER 4)
        list(GET fields 4 extra)
    endif()
    set(program ${PREFIX}/${BINDIR}/caller-${name}.exe)
    execute_process(COMMAND ${compiler} ${flags} ${warnings} ${SOURCE_DIR}/${source} ${include}
                            ${libraries} ${extra} -o ${program}
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "the ${name} caller does not build against the installed tree")
    endif()
    if(source STREQUAL "caller.c")
        set(arguments ${work}/${name}.pcx ${work}/missing.pcx)
    else()
        set(arguments ${work}/${name}-in.pcx ${work}/${name}-out.pcx)
    endif()
    execute_process(COMMAND ${EMULATOR} ${program} ${arguments} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "the ${name} caller failed: ${result}")
    endif()
endforeach()
message(STATUS "installed into ${PREFIX}")

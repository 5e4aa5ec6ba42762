# The MSVC-style check of the Windows install. There is no MSVC here: clang in its MSVC mode
# (--target=i686-pc-windows-msvc) and lld-link stand in, and a stand-in <windows.h>
# (msvc/windows.h) for the Windows SDK. First every installed header (headers.c), the codec
# library's pcx/pcx.h among them, compiles under MSVC's rules
# as C89, C99, C++98 and C++11, with NOGDI, with WIN32_LEAN_AND_MEAN and under the caller's
# #pragma pack(1), the records keeping their layout; then an MSVC-style program built stdcall by
# default (as /Gz does) links the installed .lib files with lld-link and runs under Wine on the
# installed DLLs. What the stand-ins cannot show: agreement with the real SDK headers, and
# MSVC's own compiler and linker.
# Arguments: PREFIX, LIBDIR, INCLUDEDIR, BINDIR, CLANG, LLD_LINK, LLVM_DLLTOOL, EMULATOR,
# SOURCE_DIR.
foreach(tool CLANG LLD_LINK LLVM_DLLTOOL)
    if(NOT ${tool})
        message("SKIP: ${tool} not found (packages clang, lld, llvm)")
        return()
    endif()
endforeach()
set(msvc ${SOURCE_DIR}/msvc)
set(flags --target=i686-pc-windows-msvc -fms-compatibility-version=19.20 -nostdlibinc
          -ffreestanding -Wall -Wextra -Werror -I${msvc} -I${PREFIX}/${INCLUDEDIR}
          -I${PREFIX}/include)
if(EXISTS ${PREFIX}/include/pcx/pcx.h)
    list(APPEND flags -DHAVE_CODEC_HEADER)  # the codec library's header, installed beside
endif()
foreach(language "c;-std=c89" "c;-std=c99" "c++;-std=c++98" "c++;-std=c++11")
    foreach(define NONE NOGDI WIN32_LEAN_AND_MEAN CALLER_PACK1)
        set(extra)
        if(NOT define STREQUAL "NONE")
            set(extra -D${define})
        endif()
        list(GET language 0 kind)
        list(GET language 1 standard)
        execute_process(COMMAND ${CLANG} ${flags} -pedantic -fsyntax-only ${standard} ${extra}
                                -x ${kind} ${SOURCE_DIR}/headers.c
                        RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "the installed headers fail in MSVC mode: ${standard} ${extra}")
        endif()
    endforeach()
endforeach()

set(work ${PREFIX}/../msvc-caller)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(program ${PREFIX}/${BINDIR}/msvc-caller.exe)
execute_process(COMMAND ${CLANG} ${flags} -mrtd -O2 -c ${msvc}/msvc_caller.c
                        -o ${work}/msvc_caller.obj
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the MSVC-style caller does not compile")
endif()
execute_process(COMMAND ${LLVM_DLLTOOL} -m i386 -k -d ${msvc}/kernel32.def
                        -l ${work}/kernel32.lib
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "no kernel32.lib for the MSVC-style caller")
endif()
set(import_libraries ${PREFIX}/${LIBDIR}/Tq7Pcx.lib ${PREFIX}/${LIBDIR}/Tq7Com.lib)
if(EXISTS ${PREFIX}/include/pcx/pcx.h)
    list(APPEND import_libraries ${PREFIX}/${LIBDIR}/pcx.lib)
endif()
execute_process(COMMAND ${LLD_LINK} /nologo /subsystem:console /entry:mainCRTStartup
                        /nodefaultlib ${work}/msvc_caller.obj ${import_libraries}
                        ${work}/kernel32.lib /out:${program}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the MSVC-style caller does not link with the installed .lib files")
endif()
execute_process(COMMAND ${EMULATOR} ${program} WORKING_DIRECTORY ${work}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the MSVC-style caller failed at step ${result}")
endif()
message(STATUS "MSVC-style caller linked with the .lib files and ran")

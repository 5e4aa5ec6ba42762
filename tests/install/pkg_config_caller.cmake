# Builds the C caller with the flags pkg-config gives for the installed tq7pcx, and runs it.
# Arguments: PREFIX, LIBDIR, CC, CFLAGS (a command-line string), SOURCE, WORK, PKG_CONFIG.
if(NOT PKG_CONFIG)
    message("SKIP: pkg-config is not installed")
    return()
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/${LIBDIR}/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs tq7pcx
                RESULT_VARIABLE result OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know tq7pcx")
endif()
message(STATUS "pkg-config --cflags --libs tq7pcx: ${flags}")
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(extra UNIX_COMMAND "${CFLAGS}")
execute_process(COMMAND ${CC} -std=c11 -Wall -Wextra -Wpedantic -Werror ${extra} ${SOURCE}
                        ${flags} -Wl,-rpath,${PREFIX}/${LIBDIR} -o ${WORK}/caller
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the C caller does not build with the pkg-config flags")
endif()
execute_process(COMMAND ${WORK}/caller ${WORK}/caller.pcx ${WORK}/missing.pcx
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the C caller failed: ${result}")
endif()

# Builds the C caller in a small CMake project that finds the installed package with
# find_package(Tq7Pcx), and runs it.
# Arguments: PREFIX, CC, CFLAGS (a command-line string), SOURCE (the project), WORK,
# GENERATOR.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -G ${GENERATOR}
                        -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_C_COMPILER=${CC}
                        -DCMAKE_C_FLAGS=${CFLAGS} -DCMAKE_BUILD_TYPE=Release
                        -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "find_package(Tq7Pcx) project does not configure")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the C caller does not build through find_package")
endif()
execute_process(COMMAND ${WORK}/caller ${WORK}/caller.pcx ${WORK}/missing.pcx
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the C caller failed: ${result}")
endif()

# Installs the build into a fresh prefix, then imports tq7pcx from it with nothing but the
# prefix's Python folder in PYTHONPATH, and decodes a file with it.
# Arguments: BUILD_DIR, PREFIX, PYTHON, SITE (the folder under the prefix), FIXTURE, and ENV,
# the sanitizers' variables in their build.
include(${CMAKE_CURRENT_LIST_DIR}/../../tests/install/install_fresh.cmake)
pcx_install_fresh(${BUILD_DIR} ${PREFIX} ${SITE}/tq7pcx/__init__.py ${SITE}/tq7pcx/pillow.py
                  ${SITE}/tq7pcx/dask.py)
string(CONCAT probe "import tq7pcx, sys; assert tq7pcx.__file__.startswith(sys.argv[1]); "
       "print(tq7pcx.read(sys.argv[2]).shape)")
execute_process(COMMAND env -i PYTHONPATH=${PREFIX}/${SITE} ${ENV} ${PYTHON} -c "${probe}"
                        ${PREFIX}/${SITE} ${FIXTURE}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT output MATCHES "\\(3, 8, 3\\)")
    message(FATAL_ERROR "import from ${PREFIX}/${SITE} failed (${result}): ${output}${errors}")
endif()
message(STATUS "tq7pcx imported from ${PREFIX}/${SITE}")

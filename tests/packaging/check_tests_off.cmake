# A configuration with QIV_BUILD_TESTS=OFF (as a package build without its
# tests configures) has a `test` target, and running it succeeds without
# building anything: no test, benchmarks included, is left in it.
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}" -G "${GENERATOR}" -DQIV_BUILD_TESTS=OFF
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configure with QIV_BUILD_TESTS=OFF failed (${result}):\n${output}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}" --target test
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the test target of a build without tests failed (${result}):\n${output}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")

# The systemd unit UNIT_TEMPLATE with ExecStart filled in (DAEMON) passes
# `systemd-analyze verify` without a complaint, and its offline exposure
# rating is 5.0 or less.
set(unit "${WORK_DIR}/qiv-corvane.service")
file(REMOVE_RECURSE "${WORK_DIR}")
set(QIV_CORVANE_BINARY "${DAEMON}")
configure_file("${UNIT_TEMPLATE}" "${unit}" @ONLY)
file(STRINGS "${unit}" placeholders REGEX "@[A-Z_]+@")
if(placeholders)
  message(FATAL_ERROR "placeholders left in the unit: ${placeholders}")
endif()

execute_process(COMMAND systemd-analyze verify "${unit}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output STREQUAL "")
  message(FATAL_ERROR "systemd-analyze verify (${result}):\n${output}")
endif()

execute_process(COMMAND systemd-analyze security --offline=true --threshold=50 --no-pager "${unit}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REGEX MATCH "Overall exposure level for [^:]*: ([0-9.]+)" rating "${output}")
if(NOT result EQUAL 0 OR NOT rating)
  message(FATAL_ERROR "systemd-analyze security: status ${result} (over 5.0 or failed):\n${output}")
endif()
message(STATUS "exposure: ${CMAKE_MATCH_1}")

# The systemd unit UNIT_TEMPLATE with ExecStart filled in (DAEMON) passes
# `systemd-analyze verify` without a complaint (its Documentation= names
# qiv-corvane(8), which verify finds among the pages of MAN_DIR), its offline
# exposure rating is 5.0 or less, and systemd does not start it again after
# exit status 127, the loader's when the token library is missing.
set(unit "${WORK_DIR}/qiv-corvane.service")
file(REMOVE_RECURSE "${WORK_DIR}")
set(QIV_CORVANE_BINARY "${DAEMON}")
configure_file("${UNIT_TEMPLATE}" "${unit}" @ONLY)
file(STRINGS "${unit}" placeholders REGEX "@[A-Z_]+@")
if(placeholders)
  message(FATAL_ERROR "placeholders left in the unit: ${placeholders}")
endif()

file(STRINGS "${unit}" documentation REGEX "^Documentation=")
file(STRINGS "${unit}" restart_prevented REGEX "^RestartPreventExitStatus=")
if(NOT documentation STREQUAL "Documentation=man:qiv-corvane(8)")
  message(FATAL_ERROR "the unit's documentation is \"${documentation}\", not man:qiv-corvane(8)")
endif()
if(NOT restart_prevented MATCHES "^RestartPreventExitStatus=(.* )?127( .*)?$")
  message(FATAL_ERROR "the unit restarts a daemon that the loader ended with 127: \"${restart_prevented}\"")
endif()

# verify runs `man` on each Documentation= page.
file(COPY "${MAN_DIR}/qiv-corvane.8" DESTINATION "${WORK_DIR}/man/man8")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "MANPATH=${WORK_DIR}/man" systemd-analyze verify "${unit}"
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

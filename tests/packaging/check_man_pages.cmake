# Every man page in MAN_DIR renders with `man --warnings` (groff's warnings
# on) without a warning and without an error.
file(GLOB pages "${MAN_DIR}/*.[1-8]")
if(NOT pages)
  message(FATAL_ERROR "no man pages in ${MAN_DIR}")
endif()
foreach(page IN LISTS pages)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env MANWIDTH=80 man --warnings -l "${page}"
    RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE warnings)
  if(NOT result EQUAL 0 OR NOT warnings STREQUAL "" OR text STREQUAL "")
    message(FATAL_ERROR "man --warnings -l ${page}: status ${result}\n${warnings}")
  endif()
endforeach()

# What a distribution's package build does to the programs, and the step
# that keeps their self-integrity checks passing:
# 1. install the build tree BUILD_DIR into STAGE_DIR (DESTDIR, prefix /usr);
# 2. strip every installed program with `strip --strip-unneeded`, which makes
#    the installed references stale: the staged `ydr-init self` fails
#    (0xe009);
# 3. write the references again with the installed writer, as README.md
#    tells packagers to; they are mode 0644, the writer's --check agrees,
#    and the staged `ydr-init self` passes on a software token.
# The staged daemon is then run by the test packaging.stripped_daemon.
# CTL is es3000gm-ctl, TOKEN_LIBRARY_DIR the folder of the software token
# library (installs carry no RPATH to it).
foreach(var BUILD_DIR STAGE_DIR CTL TOKEN_LIBRARY_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "strip_round.cmake: ${var} is not set")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/stage_install.cmake)

qiv_stage_install("${BUILD_DIR}" "${STAGE_DIR}")
set(daemon "${STAGE_DIR}/usr/bin/qiv-corvane")
set(tool "${STAGE_DIR}/usr/sbin/ydr-init")
set(writer "${STAGE_DIR}/usr/libexec/qiv-corvane/qiv-integrity-reference")
set(programs "${daemon}" "${tool}" "${writer}")

foreach(program IN LISTS programs)
  file(SIZE "${program}" before)
  execute_process(COMMAND strip --strip-unneeded "${program}" RESULT_VARIABLE result)
  file(SIZE "${program}" after)
  if(NOT result EQUAL 0 OR NOT after LESS before)
    message(FATAL_ERROR "strip --strip-unneeded ${program}: status ${result}, ${before} -> ${after} bytes")
  endif()
endforeach()

# A software token provisioned by the staged ydr-init, for its self-test
# (the software token checks nothing against the CA files).
set(token_state "${STAGE_DIR}-token")
file(REMOVE_RECURSE "${token_state}")
foreach(ca quarnstel_ydr_sm2.crt quarnstel_ydr_sm2_ca.crt quarnstel_root_sm2_ca.crt)
  file(WRITE "${token_state}/config/rootca/${ca}" "placeholder CA certificate\n")
endforeach()
set(token_env "${CMAKE_COMMAND}" -E env "ES3000GM_STATE_DIR=${token_state}/token"
    "QIV_CORVANE_CONFIG_DIR=${token_state}/config" "LD_LIBRARY_PATH=${TOKEN_LIBRARY_DIR}")
function(run_with_token)
  execute_process(COMMAND ${token_env} ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN}: status ${result}\n${output}")
  endif()
endfunction()
run_with_token("${CTL}" create "ES3000GM VCR 1")
run_with_token("${CTL}" insert "ES3000GM VCR 1")
run_with_token("${tool}" init 53535353)

function(expect_self_test wanted)
  execute_process(COMMAND ${token_env} "${tool}" self
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  if(NOT output MATCHES "self test ret=${wanted}\n")
    message(FATAL_ERROR "staged ydr-init self: wanted \"self test ret=${wanted}\", got (status ${result}):\n"
                        "${output}${error}")
  endif()
endfunction()

expect_self_test(0xe009)
execute_process(COMMAND "${writer}" --check "${daemon}" RESULT_VARIABLE result OUTPUT_VARIABLE output)
if(NOT result EQUAL 1 OR NOT output STREQUAL "${daemon}: differs from its reference\n")
  message(FATAL_ERROR "qiv-integrity-reference --check on a stripped daemon (${result}): ${output}")
endif()

# The documented step: the writer on the final programs (under a strict
# umask, as some build environments have: the references are 0644 anyway).
execute_process(COMMAND sh -c "umask 077 && exec \"$0\" \"$@\"" "${writer}" "${daemon}" "${tool}"
  RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "qiv-integrity-reference failed (${result}): ${error}")
endif()
foreach(program "${daemon}" "${tool}")
  execute_process(COMMAND stat -c %a "${program}.sm3" OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT mode STREQUAL "644")
    message(FATAL_ERROR "${program}.sm3 has mode ${mode}, not 644")
  endif()
endforeach()
execute_process(COMMAND "${writer}" --check "${daemon}" "${tool}" RESULT_VARIABLE result OUTPUT_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "qiv-integrity-reference --check after writing (${result}): ${output}")
endif()
expect_self_test(0x0)
file(REMOVE_RECURSE "${token_state}")

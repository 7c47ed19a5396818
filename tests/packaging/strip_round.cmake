# What a distribution's package build does to the programs, and the step
# that keeps their self-integrity checks passing:
# 1. install the build tree BUILD_DIR into STAGE_DIR (DESTDIR, prefix /usr);
# 2. strip every installed program with `strip --strip-unneeded`, which makes
#    the installed references (in REFERENCE_DIR under the prefix) stale: the
#    staged `ydr-init self` fails (0xe009) and says why on standard error,
#    and the writer's --check tells the same;
# 3. write the references the way README.md gives for a cross build
#    (`openssl dgst`), then again with the installed writer, as README.md
#    tells packagers to, each under a strict umask; the references are mode
#    0644 in a 0755 folder, the writer's --check agrees, and the staged
#    `ydr-init self` passes on a software token.
# The staged daemon is then run by the test packaging.stripped_daemon.
# CTL is es3000gm-ctl, TOKEN_LIBRARY_DIR the folder of the software token
# library (installs carry no RPATH to it).
foreach(var BUILD_DIR STAGE_DIR REFERENCE_DIR CTL TOKEN_LIBRARY_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "strip_round.cmake: ${var} is not set")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/stage_install.cmake)

qiv_stage_install("${BUILD_DIR}" "${STAGE_DIR}")
# As the programs see themselves (/proc/self/exe): every link resolved.
file(REAL_PATH "${STAGE_DIR}" STAGE_DIR)
set(daemon "${STAGE_DIR}/usr/bin/qiv-corvane")
set(tool "${STAGE_DIR}/usr/sbin/ydr-init")
set(writer "${STAGE_DIR}/usr/libexec/qiv-corvane/qiv-integrity-reference")
set(programs "${daemon}" "${tool}" "${writer}")
set(references "${STAGE_DIR}/usr/${REFERENCE_DIR}")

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

# The staged `ydr-init self` prints `wanted` as its code, and on standard
# error exactly `error_wanted`.
function(expect_self_test wanted error_wanted)
  execute_process(COMMAND ${token_env} "${tool}" self
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  if(NOT output MATCHES "self test ret=${wanted}\n" OR NOT error STREQUAL error_wanted)
    message(FATAL_ERROR "staged ydr-init self: wanted \"self test ret=${wanted}\" and \"${error_wanted}\", "
                        "got (status ${result}):\n${output}${error}")
  endif()
endfunction()

function(expect_check wanted_result wanted_output)
  execute_process(COMMAND "${writer}" --check ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output)
  if(NOT result EQUAL wanted_result OR NOT output STREQUAL wanted_output)
    message(FATAL_ERROR "qiv-integrity-reference --check ${ARGN}: wanted ${wanted_result} and\n"
                        "${wanted_output}got ${result} and\n${output}")
  endif()
endfunction()

# The references are 0644, in a folder open to all.
function(expect_reference_modes)
  foreach(path "${references}" "${references}/qiv-corvane.sm3" "${references}/ydr-init.sm3")
    execute_process(COMMAND stat -c %a "${path}" OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_DIRECTORY "${path}")
      set(wanted 755)
    else()
      set(wanted 644)
    endif()
    if(NOT mode STREQUAL wanted)
      message(FATAL_ERROR "${path} has mode ${mode}, not ${wanted}")
    endif()
  endforeach()
endfunction()

set(usual_cause "a program changed after install (stripped, for example) is the usual cause")
expect_self_test(0xe009 "self test fail at the self-integrity check, ret=0xe009: ${tool} differs from its reference ${references}/ydr-init.sm3; ${usual_cause}: see ${writer} --check ${tool}\n")
expect_check(1 "${daemon}: differs from its reference ${references}/qiv-corvane.sm3; ${usual_cause}: if that is what changed it, write its reference again with ${writer} ${daemon}\n" "${daemon}")

# A cross build's way (README.md): openssl's SM3 of each final program,
# under a strict umask.
foreach(program "${daemon}" "${tool}")
  get_filename_component(name "${program}" NAME)
  execute_process(COMMAND sh -c "umask 077 && openssl dgst -sm3 -r \"$0\" | cut -c1-64 | install -D -m 0644 /dev/stdin \"$1\""
                          "${program}" "${references}/${name}.sm3"
    RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "openssl dgst for ${program} failed (${result}): ${error}")
  endif()
endforeach()
expect_reference_modes()
expect_check(0 "${daemon}: OK\n${tool}: OK\n" "${daemon}" "${tool}")

# The documented step: the writer on the final programs (under a strict
# umask, as some build environments have: the references are 0644 anyway,
# the folder it makes 0755).
file(REMOVE_RECURSE "${references}")
execute_process(COMMAND sh -c "umask 077 && exec \"$0\" \"$@\"" "${writer}" "${daemon}" "${tool}"
  RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "qiv-integrity-reference failed (${result}): ${error}")
endif()
expect_reference_modes()
expect_check(0 "${daemon}: OK\n${tool}: OK\n" "${daemon}" "${tool}")
expect_self_test(0x0 "")
file(REMOVE_RECURSE "${token_state}")

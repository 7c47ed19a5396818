# Reference digests for the programs' self-integrity check.
#
# A program checks its running executable against "<executable>.sm3", the
# lower-case hexadecimal SM3 digest of the file, written beside it by the
# program qiv_integrity_reference (src/selftest; installed as
# libexec/qiv-corvane/qiv-integrity-reference for package builds that strip
# the programs after installing them).
#
#   qiv_add_integrity_reference(<target>)
#     Rewrites "<target file>.sm3" in the build tree after every link.
#
#   qiv_install_integrity_reference(<target> DESTINATION <dir>
#                                   [COMPONENT <name>] [EXCLUDE_FROM_ALL])
#     Installs "<installed file>.sm3" beside the installed <target>,
#     computed from the installed file, since installing may rewrite its
#     RPATH or strip it (a later strip needs the installed writer run again).
#     Call it after the install(TARGETS) rule of <target>,
#     with the same destination and component: install rules run in order.
include_guard(GLOBAL)

function(qiv_add_integrity_reference target)
  add_dependencies(${target} qiv_integrity_reference)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND qiv_integrity_reference $<TARGET_FILE:${target}>
    COMMENT "Writing the integrity reference of ${target}"
    VERBATIM)
endfunction()

function(qiv_install_integrity_reference target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "EXCLUDE_FROM_ALL" "DESTINATION;COMPONENT" "")
  if(NOT arg_DESTINATION)
    message(FATAL_ERROR "qiv_install_integrity_reference(${target}): DESTINATION is required")
  endif()
  set(options)
  if(arg_COMPONENT)
    list(APPEND options COMPONENT ${arg_COMPONENT})
  endif()
  if(arg_EXCLUDE_FROM_ALL)
    list(APPEND options EXCLUDE_FROM_ALL)
  endif()
  install(CODE "
    set(_qiv_dir \"${arg_DESTINATION}\")
    if(NOT IS_ABSOLUTE \"\${_qiv_dir}\")
      set(_qiv_dir \"\${CMAKE_INSTALL_PREFIX}/\${_qiv_dir}\")
    endif()
    set(_qiv_file \"\$ENV{DESTDIR}\${_qiv_dir}/$<TARGET_FILE_NAME:${target}>\")
    message(STATUS \"Installing: \${_qiv_file}.sm3\")
    execute_process(COMMAND \"$<TARGET_FILE:qiv_integrity_reference>\" \"\${_qiv_file}\"
                    RESULT_VARIABLE _qiv_result)
    if(NOT _qiv_result EQUAL 0)
      message(FATAL_ERROR \"cannot write the integrity reference of \${_qiv_file}\")
    endif()
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_qiv_dir}/$<TARGET_FILE_NAME:${target}>.sm3\")
  " ${options})
endfunction()

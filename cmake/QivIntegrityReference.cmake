# Reference digests for the programs' self-integrity check.
#
# A program checks its running executable against its reference, the
# lower-case hexadecimal SM3 digest of the file, written by the program
# qiv_integrity_reference (src/selftest; installed as
# libexec/qiv-corvane/qiv-integrity-reference for package builds that strip
# the programs after installing them). Where the reference is
# (src/selftest/integrity_reference_path.h):
# - a program installed in the bin/ or sbin/ folder has it in the package's
#   folder under the library folder, QIV_INTEGRITY_REFERENCE_DIR below
#   (<prefix>/lib/<multiarch>/qiv-corvane/ on Debian), mode 0644: data that
#   belongs to one architecture's build, and no executable in a bin folder;
# - any other program (the build tree's) has "<program>.sm3" beside it.
#
#   qiv_add_integrity_reference(<target>)
#     Rewrites the reference of <target>'s file in the build tree after
#     every link.
#
#   qiv_install_integrity_reference(<target> DESTINATION <dir>
#                                   [COMPONENT <name>] [EXCLUDE_FROM_ALL])
#     Installs the reference of the installed <target>, computed from the
#     installed file, since installing may rewrite its RPATH or strip it (a
#     later strip needs the installed writer run again).
#     Call it after the install(TARGETS) rule of <target>,
#     with the same destination and component: install rules run in order.
include_guard(GLOBAL)
include(GNUInstallDirs)

# The programs find their references from where they are installed, so the
# folders must be relative to the prefix (cmake --install --prefix and
# DESTDIR then work).
foreach(dir BINDIR SBINDIR LIBDIR LIBEXECDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    message(FATAL_ERROR "CMAKE_INSTALL_${dir} (${CMAKE_INSTALL_${dir}}) must be relative to the prefix: "
                        "the programs find their integrity references from where they are installed")
  endif()
endforeach()
# Seen by every folder's rules, including those that only call the functions.
set(QIV_INTEGRITY_REFERENCE_DIR "${CMAKE_INSTALL_LIBDIR}/qiv-corvane" CACHE INTERNAL
    "installed integrity references, relative to the prefix")
set(QIV_INTEGRITY_REFERENCE_TOOL "${CMAKE_INSTALL_LIBEXECDIR}/qiv-corvane/qiv-integrity-reference" CACHE INTERNAL
    "installed integrity reference writer, relative to the prefix")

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
  # Where the writer puts it (the rule of integrity_reference_path.h), for
  # the install manifest.
  if(arg_DESTINATION STREQUAL CMAKE_INSTALL_BINDIR OR arg_DESTINATION STREQUAL CMAKE_INSTALL_SBINDIR)
    set(reference "\${CMAKE_INSTALL_PREFIX}/${QIV_INTEGRITY_REFERENCE_DIR}/$<TARGET_FILE_NAME:${target}>.sm3")
  else()
    set(reference "\${_qiv_dir}/$<TARGET_FILE_NAME:${target}>.sm3")
  endif()
  install(CODE "
    set(_qiv_dir \"${arg_DESTINATION}\")
    if(NOT IS_ABSOLUTE \"\${_qiv_dir}\")
      set(_qiv_dir \"\${CMAKE_INSTALL_PREFIX}/\${_qiv_dir}\")
    endif()
    set(_qiv_file \"\$ENV{DESTDIR}\${_qiv_dir}/$<TARGET_FILE_NAME:${target}>\")
    message(STATUS \"Installing: \$ENV{DESTDIR}${reference}\")
    execute_process(COMMAND \"$<TARGET_FILE:qiv_integrity_reference>\" \"\${_qiv_file}\"
                    RESULT_VARIABLE _qiv_result)
    if(NOT _qiv_result EQUAL 0)
      message(FATAL_ERROR \"cannot write the integrity reference of \${_qiv_file}\")
    endif()
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"${reference}\")
  " ${options})
endfunction()

# Deployment files of the daemon: bus policy, bus activation file and the
# systemd unit.
#
#   qiv_install_deployment(<daemon target> DEPLOY_DIR <dir>)
#     Installs <dir>/org.zantor.Corvane1.conf into share/dbus-1/system.d,
#     <dir>/org.zantor.Corvane1.service into share/dbus-1/system-services
#     and the unit made from <dir>/qiv-corvane.service.in into
#     QIV_SYSTEMD_UNIT_DIR. The unit's ExecStart is the daemon's installed
#     path under the prefix of the install (cmake --install --prefix), not
#     of the configuration.
#
# QIV_SYSTEMD_UNIT_DIR: empty (the default) takes systemd's own unit folder
# from pkg-config (systemdsystemunitdir of systemd.pc), else
# lib/systemd/system under the prefix; a relative folder is under the prefix.
include_guard(GLOBAL)

set(QIV_SYSTEMD_UNIT_DIR "" CACHE PATH
    "Folder of the systemd unit (empty: systemdsystemunitdir from pkg-config systemd)")

# The folders the system bus reads policies from.
set(QIV_SYSTEM_BUS_POLICY_DIRS /usr/share/dbus-1/system.d /etc/dbus-1/system.d)

function(qiv_systemd_unit_dir out)
  if(QIV_SYSTEMD_UNIT_DIR)
    set(${out} "${QIV_SYSTEMD_UNIT_DIR}" PARENT_SCOPE)
    return()
  endif()
  pkg_get_variable(from_pkg_config systemd systemdsystemunitdir)
  if(from_pkg_config)
    set(${out} "${from_pkg_config}" PARENT_SCOPE)
  else()
    set(${out} "lib/systemd/system" PARENT_SCOPE)
  endif()
endfunction()

function(qiv_install_deployment daemon)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DEPLOY_DIR" "")
  set(policy_dir ${CMAKE_INSTALL_DATADIR}/dbus-1/system.d)
  install(FILES ${arg_DEPLOY_DIR}/org.zantor.Corvane1.conf DESTINATION ${policy_dir})
  install(FILES ${arg_DEPLOY_DIR}/org.zantor.Corvane1.service DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/system-services)

  qiv_systemd_unit_dir(unit_dir)
  message(STATUS "systemd unit folder: ${unit_dir}")
  if(NOT "${CMAKE_INSTALL_FULL_DATADIR}/dbus-1/system.d" IN_LIST QIV_SYSTEM_BUS_POLICY_DIRS)
    message(STATUS "Note: the bus policy goes to ${CMAKE_INSTALL_FULL_DATADIR}/dbus-1/system.d, where the system bus "
                    "does not read it: the daemon cannot own org.zantor.Corvane1 until the policy is in "
                    "/usr/share/dbus-1/system.d or /etc/dbus-1/system.d (install with --prefix /usr).")
  endif()

  # Made at install time, when the prefix is final.
  set(unit_template ${arg_DEPLOY_DIR}/qiv-corvane.service.in)
  set(unit_file ${CMAKE_CURRENT_BINARY_DIR}/install-unit/qiv-corvane.service)
  install(CODE "
    set(_qiv_prefix \"\${CMAKE_INSTALL_PREFIX}\")
    set(_qiv_bindir \"${CMAKE_INSTALL_BINDIR}\")
    if(NOT IS_ABSOLUTE \"\${_qiv_bindir}\")
      set(_qiv_bindir \"\${_qiv_prefix}/\${_qiv_bindir}\")
    endif()
    set(QIV_CORVANE_BINARY \"\${_qiv_bindir}/$<TARGET_FILE_NAME:${daemon}>\")
    configure_file(\"${unit_template}\" \"${unit_file}\" @ONLY)
    set(_qiv_unit_dir \"${unit_dir}\")
    if(NOT IS_ABSOLUTE \"\${_qiv_unit_dir}\")
      set(_qiv_unit_dir \"\${_qiv_prefix}/\${_qiv_unit_dir}\")
    endif()
    file(INSTALL DESTINATION \"\${_qiv_unit_dir}\" TYPE FILE FILES \"${unit_file}\")
    set(_qiv_bus_policy_dirs \"${QIV_SYSTEM_BUS_POLICY_DIRS}\")
    set(_qiv_policy_dir \"${policy_dir}\")
    if(NOT IS_ABSOLUTE \"\${_qiv_policy_dir}\")
      set(_qiv_policy_dir \"\${_qiv_prefix}/\${_qiv_policy_dir}\")
    endif()
    list(FIND _qiv_bus_policy_dirs \"\${_qiv_policy_dir}\" _qiv_policy_read)
    if(_qiv_policy_read LESS 0)
      message(WARNING \"the bus policy is in \${_qiv_policy_dir}, where the system bus does not read it\")
    endif()
  ")
endfunction()

# Installs the build tree BUILD_DIR with prefix /usr into the staging
# directory STAGE_DIR (as DESTDIR) and checks what landed there:
# - the daemon, its integrity reference and its bus and systemd files
#   (when EXPECT_DAEMON), the unit in systemd's unit folder (pkg-config
#   systemd, or UNIT_DIR_OVERRIDE when set) and its ExecStart the daemon's
#   installed path;
# - the tool ydr-init and its integrity reference (when EXPECT_TOOL);
# - the integrity references in the package's folder REFERENCE_DIR under the
#   prefix (0755), each mode 0644, and none in a bin folder;
# - the software token (libes3000gm, es3000gm-ctl) exactly when
#   EXPECT_SOFTTOKEN;
# - the integrity reference writer and the man pages;
# - never a developer helper or test program.
foreach(var BUILD_DIR STAGE_DIR REFERENCE_DIR EXPECT_SOFTTOKEN EXPECT_DAEMON EXPECT_TOOL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_install.cmake: ${var} is not set")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/stage_install.cmake)
qiv_stage_install("${BUILD_DIR}" "${STAGE_DIR}")
if(UNIT_DIR_OVERRIDE)
  set(unit_dir "${UNIT_DIR_OVERRIDE}")
else()
  qiv_pkg_config_unit_dir(unit_dir)
endif()
string(REGEX REPLACE "^/" "" unit_dir "${unit_dir}")
if(NOT IS_ABSOLUTE "${UNIT_DIR_OVERRIDE}" AND UNIT_DIR_OVERRIDE)
  set(unit_dir "usr/${unit_dir}")
endif()

file(GLOB_RECURSE installed RELATIVE "${STAGE_DIR}" LIST_DIRECTORIES false "${STAGE_DIR}/*")
list(SORT installed)
string(REPLACE ";" "\n  " listing "${installed}")
set(failures "")

function(expect_file pattern wanted)
  set(found "")
  foreach(path IN LISTS installed)
    if(path MATCHES "${pattern}")
      list(APPEND found "${path}")
    endif()
  endforeach()
  if(wanted AND NOT found)
    set(failures "${failures}missing: ${pattern}\n" PARENT_SCOPE)
  elseif(NOT wanted AND found)
    set(failures "${failures}installed although it must not be: ${found}\n" PARENT_SCOPE)
  endif()
endfunction()

string(REGEX REPLACE "([.+])" "\\\\\\1" reference_pattern "^usr/${REFERENCE_DIR}/")
expect_file("^usr/bin/qiv-corvane$" ${EXPECT_DAEMON})
expect_file("${reference_pattern}qiv-corvane\\.sm3$" ${EXPECT_DAEMON})
expect_file("^usr/share/dbus-1/system\\.d/org\\.zantor\\.Corvane1\\.conf$" ${EXPECT_DAEMON})
expect_file("^usr/share/dbus-1/system-services/org\\.zantor\\.Corvane1\\.service$" ${EXPECT_DAEMON})
string(REGEX REPLACE "([.+])" "\\\\\\1" unit_pattern "^${unit_dir}/qiv-corvane.service$")
expect_file("${unit_pattern}" ${EXPECT_DAEMON})
expect_file("^usr/sbin/ydr-init$" ${EXPECT_TOOL})
expect_file("${reference_pattern}ydr-init\\.sm3$" ${EXPECT_TOOL})
expect_file("bin/.*\\.sm3$" OFF)
expect_file("^usr/libexec/qiv-corvane/qiv-integrity-reference$" ON)
expect_file("^usr/share/man/man8/qiv-corvane\\.8$" ON)
expect_file("^usr/share/man/man8/ydr-init\\.8$" ON)
expect_file("/libes3000gm\\.so" ${EXPECT_SOFTTOKEN})
expect_file("^usr/bin/es3000gm-ctl$" ${EXPECT_SOFTTOKEN})
expect_file("corvane_audit_shim|corvane_token_gate_shim|selftest_probe|_test|ydr_init_" OFF)

# The unit starts the daemon where it was installed.
if(EXPECT_DAEMON)
  file(STRINGS "${STAGE_DIR}/${unit_dir}/qiv-corvane.service" exec_start REGEX "^ExecStart=")
  if(NOT exec_start STREQUAL "ExecStart=/usr/bin/qiv-corvane" OR NOT EXISTS "${STAGE_DIR}/usr/bin/qiv-corvane")
    set(failures "${failures}the unit's ${exec_start} is not the staged daemon /usr/bin/qiv-corvane\n")
  endif()
endif()
foreach(path IN LISTS installed)
  if(path MATCHES "\\.sm3$")
    execute_process(COMMAND stat -c %a "${STAGE_DIR}/${path}" OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT mode STREQUAL "644")
      set(failures "${failures}${path} has mode ${mode}, not 644\n")
    endif()
  endif()
endforeach()
if(EXPECT_DAEMON OR EXPECT_TOOL)
  execute_process(COMMAND stat -c %a "${STAGE_DIR}/usr/${REFERENCE_DIR}" OUTPUT_VARIABLE mode
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT mode STREQUAL "755")
    set(failures "${failures}usr/${REFERENCE_DIR} has mode ${mode}, not 755\n")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "${failures}installed files:\n  ${listing}")
endif()
message(STATUS "installed files:\n  ${listing}")

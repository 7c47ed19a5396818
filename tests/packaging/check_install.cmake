# Installs the build tree BUILD_DIR with prefix /usr into the staging
# directory STAGE_DIR (as DESTDIR) and checks what landed there:
# - the daemon, its integrity reference and its bus and systemd files
#   (when EXPECT_DAEMON);
# - the tool ydr-init and its integrity reference (when EXPECT_TOOL);
# - the software token (libes3000gm, es3000gm-ctl) exactly when
#   EXPECT_SOFTTOKEN;
# - never a developer helper or test program.
foreach(var BUILD_DIR STAGE_DIR EXPECT_SOFTTOKEN EXPECT_DAEMON EXPECT_TOOL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_install.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${STAGE_DIR}")
file(MAKE_DIRECTORY "${STAGE_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${STAGE_DIR}" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix /usr
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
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

expect_file("^usr/bin/qiv-corvane$" ${EXPECT_DAEMON})
expect_file("^usr/bin/qiv-corvane\\.sm3$" ${EXPECT_DAEMON})
expect_file("^usr/share/dbus-1/system\\.d/org\\.zantor\\.Corvane1\\.conf$" ${EXPECT_DAEMON})
expect_file("^usr/share/dbus-1/system-services/org\\.zantor\\.Corvane1\\.service$" ${EXPECT_DAEMON})
expect_file("^usr/lib/systemd/system/qiv-corvane\\.service$" ${EXPECT_DAEMON})
expect_file("^usr/sbin/ydr-init$" ${EXPECT_TOOL})
expect_file("^usr/sbin/ydr-init\\.sm3$" ${EXPECT_TOOL})
expect_file("/libes3000gm\\.so" ${EXPECT_SOFTTOKEN})
expect_file("^usr/bin/es3000gm-ctl$" ${EXPECT_SOFTTOKEN})
expect_file("corvane_audit_shim|corvane_token_gate_shim|selftest_probe|_test|ydr_init_" OFF)

if(failures)
  message(FATAL_ERROR "${failures}installed files:\n  ${listing}")
endif()
message(STATUS "installed files:\n  ${listing}")

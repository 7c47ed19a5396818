# qiv_stage_install(<build dir> <stage dir>): installs the build tree with
# prefix /usr into an empty stage dir as DESTDIR, as a package build does.
function(qiv_stage_install build_dir stage_dir)
  file(REMOVE_RECURSE "${stage_dir}")
  file(MAKE_DIRECTORY "${stage_dir}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${stage_dir}" "${CMAKE_COMMAND}" --install "${build_dir}" --prefix /usr
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
  endif()
endfunction()

# The folder systemd reads units from, as pkg-config names it.
function(qiv_pkg_config_unit_dir out)
  execute_process(COMMAND pkg-config --variable=systemdsystemunitdir systemd
    RESULT_VARIABLE result OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0 OR dir STREQUAL "")
    message(FATAL_ERROR "pkg-config names no systemdsystemunitdir for systemd")
  endif()
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()

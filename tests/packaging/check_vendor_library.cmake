# The contract between the installed programs and the vendor's token
# library, checked on a build of the programs alone (QIV_BUILD_TESTS=OFF)
# from SOURCE_DIR in WORK_DIR, installed into a staging folder:
# 1. QIV_TOKEN_LIBRARY=NAMED_LIBRARY (a library with a SONAME, in a folder
#    outside the standard library path): the installed daemon and ydr-init
#    need that SONAME, carry no RPATH or RUNPATH, and their integrity
#    references match them after the install rewrote them;
# 2. without the library the loader searches the standard path only, and
#    the staged daemon ends at once with exit status 127 and one line naming
#    the library;
# 3. with the library's folder in LD_LIBRARY_PATH every symbol resolves and
#    ydr-init runs;
# 4. the same after relinking against UNNAMED_LIBRARY (no SONAME): the
#    programs need its file name, never the path it had when linked;
# 5. a file that is not a shared library is refused at configure time.
# GENERATOR is the CMake generator, JOBS the build's parallel jobs.
foreach(var SOURCE_DIR WORK_DIR GENERATOR JOBS NAMED_LIBRARY UNNAMED_LIBRARY)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_vendor_library.cmake: ${var} is not set")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/stage_install.cmake)

set(build_dir "${WORK_DIR}/build")
set(stage_dir "${WORK_DIR}/stage")
file(REMOVE_RECURSE "${WORK_DIR}")

function(configure_programs library result_var output_var)
  # Flags as a distribution's package build sets them (build type None),
  # without optimisation: the test reads the link, not the code.
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build_dir}" -G "${GENERATOR}" -DQIV_BUILD_TESTS=OFF
            -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS=-O0 -DCMAKE_CXX_FLAGS=-O0 "-DQIV_TOKEN_LIBRARY=${library}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

# Builds the installed programs against `library` and stages them.
function(stage_programs library)
  configure_programs("${library}" result output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "configure with QIV_TOKEN_LIBRARY=${library} failed (${result}):\n${output}")
  endif()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" --build "${build_dir}" -j "${JOBS}" --target qiv-corvane ydr-init qiv_integrity_reference
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "building the programs against ${library} failed (${result}):\n${output}")
  endif()
  qiv_stage_install("${build_dir}" "${stage_dir}")
endfunction()

set(daemon "${stage_dir}/usr/bin/qiv-corvane")
set(tool "${stage_dir}/usr/sbin/ydr-init")
set(writer "${stage_dir}/usr/libexec/qiv-corvane/qiv-integrity-reference")
set(no_library_path "${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH --unset=LD_PRELOAD)

# Checks 1 to 3 for the staged programs linked against `library`, which
# they must need as `needed`.
function(check_staged_programs library needed)
  string(REGEX REPLACE "([][.+*?^$()])" "\\\\\\1" needed_pattern "${needed}")
  foreach(program "${daemon}" "${tool}")
    execute_process(COMMAND readelf -d "${program}" RESULT_VARIABLE result OUTPUT_VARIABLE dynamic)
    string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]\n]*\\]" needs "${dynamic}")
    string(REGEX MATCHALL "\\((RPATH|RUNPATH)\\)[^\n]*" paths "${dynamic}")
    if(NOT result EQUAL 0 OR NOT needs MATCHES "\\[${needed_pattern}\\]" OR needs MATCHES "es3000gm|\\[/")
      string(REPLACE ";" "\n" needs "${needs}")
      message(FATAL_ERROR "${program} does not need ${needed} by that name alone:\n${needs}")
    endif()
    if(paths)
      message(FATAL_ERROR "${program} carries a library search path: ${paths}")
    endif()
  endforeach()
  execute_process(COMMAND "${writer}" --check "${daemon}" "${tool}" RESULT_VARIABLE result OUTPUT_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the integrity references of the installed programs do not match them (${result}):\n"
                        "${output}")
  endif()

  # Without the library: the loader's search, then its one line.
  execute_process(COMMAND ${no_library_path} LD_DEBUG=libs "${daemon}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE search)
  string(REGEX MATCHALL "search path=[^\n]*" search_paths "${search}")
  if(NOT search MATCHES "find library=${needed_pattern} " OR NOT search MATCHES "search cache=")
    message(FATAL_ERROR "the loader did not look for ${needed} in its cache:\n${search}")
  endif()
  foreach(line IN LISTS search_paths)
    if(NOT line MATCHES "\\(system search path\\)$")
      message(FATAL_ERROR "the loader searched beyond the standard library path: ${line}")
    endif()
  endforeach()
  execute_process(COMMAND ${no_library_path} "${daemon}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  string(CONCAT loader_line "${daemon}: error while loading shared libraries: ${needed}: cannot open shared "
                "object file: No such file or directory\n")
  if(NOT result EQUAL 127 OR NOT output STREQUAL "" OR NOT error STREQUAL loader_line)
    message(FATAL_ERROR "the staged daemon without its token library: status ${result}, wanted 127 and the one "
                        "line\n${loader_line}got:\n${output}${error}")
  endif()

  # With it: every symbol of both programs resolves in it.
  get_filename_component(library_dir "${library}" DIRECTORY)
  get_filename_component(library_dir "${library_dir}" REALPATH)
  foreach(program "${daemon}" "${tool}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${library_dir}" ldd -r "${program}"
      RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0 OR NOT output MATCHES "\t${needed_pattern} => ${library_dir}/${needed_pattern} "
       OR output MATCHES "undefined symbol|not found")
      message(FATAL_ERROR "ldd -r ${program} with LD_LIBRARY_PATH=${library_dir} (${result}):\n${output}")
    endif()
  endforeach()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${library_dir}" LD_BIND_NOW=1 "${tool}" help
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0 OR NOT output MATCHES "^Usage:")
    message(FATAL_ERROR "the staged ydr-init help with the library (${result}):\n${output}")
  endif()
endfunction()

stage_programs("${NAMED_LIBRARY}")
check_staged_programs("${NAMED_LIBRARY}" libvendortoken.so.7)

stage_programs("${UNNAMED_LIBRARY}")
check_staged_programs("${UNNAMED_LIBRARY}" vendor-token.so)

file(WRITE "${WORK_DIR}/not-a-library.so" "INPUT(-lvendortoken)\n")
configure_programs("${WORK_DIR}/not-a-library.so" result output)
string(REGEX REPLACE "[ \n]+" " " output "${output}")
if(result EQUAL 0 OR NOT output MATCHES "QIV_TOKEN_LIBRARY: [^ ]*/not-a-library\\.so is not a shared library")
  message(FATAL_ERROR "a linker script as QIV_TOKEN_LIBRARY was not refused (${result}):\n${output}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")

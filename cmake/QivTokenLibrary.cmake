# The token library: the library that offers the SKF interface at run time.
#
# QIV_TOKEN_LIBRARY names it: "es3000gm" (the default) is the software token
# built in softtoken/; anything else is the path of the vendor's
# libes3000gm, which the programs then link against instead.
#
# What the programs need at run time is the name their dynamic section
# records for it (DT_NEEDED): the library's SONAME (libes3000gm.so.1 for the
# software token), or, for a vendor library that has none, its file name. The
# loader looks that name up in the standard library path: installed programs
# carry no RPATH or RUNPATH. A library without a SONAME is linked through a
# folder of the build tree that holds only a link to it under its own file
# name, so that the programs never record the path it had on the build
# machine, and no other library of its folder is picked up by the link.
#
# Programs reach it through the interface target qiv_token_library (the
# token access layer skf_wrapper links it, so does everything built on that
# layer). Test and benchmark programs always get the software token, whatever
# library the programs use: they drive it with es3000gm-ctl. They are marked
# by qiv_use_software_token(<directory>), which sets the target property
# QIV_SOFTWARE_TOKEN on every program and shared library under the directory.
include_guard(GLOBAL)

set(QIV_TOKEN_LIBRARY "es3000gm" CACHE STRING
    "Token library the programs link: es3000gm (the software token built here) or the path of the vendor's libes3000gm")

# Sets `out` to the SONAME of the shared library `path` (empty when it has
# none); refuses a file that is not a shared library.
function(qiv_shared_library_soname path out)
  if(NOT CMAKE_READELF)
    message(FATAL_ERROR "QIV_TOKEN_LIBRARY: readelf (binutils) is needed to read the SONAME of ${path}")
  endif()
  execute_process(COMMAND "${CMAKE_READELF}" -h -d "${path}"
    RESULT_VARIABLE result OUTPUT_VARIABLE dynamic ERROR_VARIABLE error)
  if(NOT result EQUAL 0 OR error OR NOT dynamic MATCHES "Type:[ ]+DYN " OR dynamic MATCHES "Type:[ ]+DYN [(]Pos"
     OR NOT dynamic MATCHES "Dynamic section at offset")
    string(STRIP "${error}" error)
    if(error)
      set(error " (${error})")
    endif()
    message(FATAL_ERROR "QIV_TOKEN_LIBRARY: ${path} is not a shared library${error}")
  endif()
  if(dynamic MATCHES "\\(SONAME\\)[^[]*\\[([^]\n]+)\\]")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

function(qiv_define_token_library)
  if(QIV_TOKEN_LIBRARY STREQUAL "es3000gm")
    set(product es3000gm)
  else()
    if(NOT IS_ABSOLUTE "${QIV_TOKEN_LIBRARY}" OR NOT EXISTS "${QIV_TOKEN_LIBRARY}"
       OR IS_DIRECTORY "${QIV_TOKEN_LIBRARY}")
      message(FATAL_ERROR "QIV_TOKEN_LIBRARY: \"${QIV_TOKEN_LIBRARY}\" is neither es3000gm nor the absolute path of "
                          "a library file")
    endif()
    qiv_shared_library_soname("${QIV_TOKEN_LIBRARY}" soname)
    set(link_dir "${CMAKE_BINARY_DIR}/token-library-link")
    file(REMOVE_RECURSE "${link_dir}")
    if(soname)
      add_library(qiv_vendor_token SHARED IMPORTED GLOBAL)
      set_target_properties(qiv_vendor_token PROPERTIES
        IMPORTED_LOCATION "${QIV_TOKEN_LIBRARY}"
        IMPORTED_SONAME "${soname}")
      set(needed "${soname}, its SONAME,")
    else()
      # Linked by file name (-l:NAME) from a folder holding only a link to it.
      get_filename_component(file_name "${QIV_TOKEN_LIBRARY}" NAME)
      file(MAKE_DIRECTORY "${link_dir}")
      file(CREATE_LINK "${QIV_TOKEN_LIBRARY}" "${link_dir}/${file_name}" SYMBOLIC)
      add_library(qiv_vendor_token INTERFACE IMPORTED GLOBAL)
      set_target_properties(qiv_vendor_token PROPERTIES
        INTERFACE_LINK_DIRECTORIES "${link_dir}"
        INTERFACE_LINK_LIBRARIES "-l:${file_name}"
        INTERFACE_LINK_DEPENDS "${QIV_TOKEN_LIBRARY}")
      set(needed "${file_name}, its file name (it has no SONAME),")
    endif()
    set(product qiv_vendor_token)
    message(STATUS "Token library: ${QIV_TOKEN_LIBRARY}; the programs need ${needed} from the standard library "
                   "path (tests use the software token)")
  endif()
  add_library(qiv_token_library INTERFACE)
  if(product STREQUAL "es3000gm")
    target_link_libraries(qiv_token_library INTERFACE es3000gm)
  else()
    # Evaluated for the program being linked: its QIV_SOFTWARE_TOKEN
    # property picks the software token.
    target_link_libraries(qiv_token_library INTERFACE
      "$<IF:$<BOOL:$<TARGET_PROPERTY:QIV_SOFTWARE_TOKEN>>,es3000gm,${product}>")
  endif()
endfunction()

# Marks every program and shared library defined under `dir` (and its
# subdirectories) to link the software token.
function(qiv_use_software_token dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      set_property(TARGET ${target} PROPERTY QIV_SOFTWARE_TOKEN ON)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    qiv_use_software_token("${subdir}")
  endforeach()
endfunction()

# The token library: the library that offers the SKF interface at run time.
#
# QIV_TOKEN_LIBRARY names it: "es3000gm" (the default) is the software token
# built in softtoken/; anything else is the path of the vendor's
# libes3000gm, which the programs then link against instead.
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

function(qiv_define_token_library)
  if(QIV_TOKEN_LIBRARY STREQUAL "es3000gm")
    set(product es3000gm)
  else()
    if(NOT IS_ABSOLUTE "${QIV_TOKEN_LIBRARY}" OR NOT EXISTS "${QIV_TOKEN_LIBRARY}"
       OR IS_DIRECTORY "${QIV_TOKEN_LIBRARY}")
      message(FATAL_ERROR "QIV_TOKEN_LIBRARY: \"${QIV_TOKEN_LIBRARY}\" is neither es3000gm nor the absolute path of "
                          "a library file")
    endif()
    add_library(qiv_vendor_token SHARED IMPORTED GLOBAL)
    set_target_properties(qiv_vendor_token PROPERTIES IMPORTED_LOCATION "${QIV_TOKEN_LIBRARY}")
    set(product qiv_vendor_token)
    message(STATUS "Token library: ${QIV_TOKEN_LIBRARY} (tests use the software token)")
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

# cmake -DVERSION_FILE=<drovelConfigVersion.cmake> -DVERSION=<x.y.z>
#       -DSIZEOF_VOID_P=<n> -P version_check.cmake
# Evaluates the installed version file the way find_package does, for a table
# of requested versions: before 1.0 only the same major and minor, at or
# below the installed patch, may be accepted.
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" ok "${VERSION}")
if(NOT ok)
  message(FATAL_ERROR "version '${VERSION}' is not major.minor.patch")
endif()
set(major ${CMAKE_MATCH_1})
set(minor ${CMAKE_MATCH_2})
set(patch ${CMAKE_MATCH_3})
math(EXPR next_major "${major} + 1")
math(EXPR next_minor "${minor} + 1")
math(EXPR next_patch "${patch} + 1")

# request | accepted | exact
set(cases
    "${major}.${minor}|TRUE|FALSE"
    "${VERSION}|TRUE|TRUE"
    "${major}.${minor}.${next_patch}|FALSE|FALSE"
    "${major}.${next_minor}|FALSE|FALSE"
    "${next_major}.${minor}|FALSE|FALSE")
if(minor GREATER 0)
  math(EXPR previous_minor "${minor} - 1")
  list(APPEND cases "${major}.${previous_minor}|FALSE|FALSE")
endif()

set(CMAKE_SIZEOF_VOID_P ${SIZEOF_VOID_P})
set(failed FALSE)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 request)
  list(GET case 1 want_accepted)
  list(GET case 2 want_exact)
  string(REPLACE "." ";" parts "${request}")
  list(LENGTH parts count)
  list(APPEND parts 0 0 0)
  list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
  list(GET parts 1 PACKAGE_FIND_VERSION_MINOR)
  list(GET parts 2 PACKAGE_FIND_VERSION_PATCH)
  set(PACKAGE_FIND_VERSION ${request})
  set(PACKAGE_FIND_VERSION_TWEAK 0)
  set(PACKAGE_FIND_VERSION_COUNT ${count})
  unset(PACKAGE_VERSION_COMPATIBLE)
  unset(PACKAGE_VERSION_EXACT)
  unset(PACKAGE_VERSION_UNSUITABLE)
  include(${VERSION_FILE})
  set(accepted FALSE)
  if(PACKAGE_VERSION_COMPATIBLE AND NOT PACKAGE_VERSION_UNSUITABLE)
    set(accepted TRUE)
  endif()
  set(exact FALSE)
  if(PACKAGE_VERSION_EXACT)
    set(exact TRUE)
  endif()
  if(NOT PACKAGE_VERSION STREQUAL VERSION OR NOT accepted STREQUAL want_accepted
     OR NOT exact STREQUAL want_exact)
    message("version file ${PACKAGE_VERSION}, request ${request}: accepted ${accepted} "
            "exact ${exact}, wanted ${want_accepted} ${want_exact}")
    set(failed TRUE)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "drovelConfigVersion.cmake answers wrongly")
endif()

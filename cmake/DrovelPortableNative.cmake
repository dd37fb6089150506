# drovel_portable: the copy of the native library that the plugin's jar
# carries. It is built from the same objects as libdrovel.so but needs no
# library a user's machine may lack: libstdc++ and libgcc are linked in
# statically, Highway's run-time part is compiled in from Debian's own
# source package, and glibc symbols are pinned to versions no newer than
# DROVEL_GLIBC_FLOOR (glibc_compat.cc).
#
# Defines the target drovel_portable (file host/portable/libdrovel.so), the
# function drovel_link_portable() and the cache variable DROVEL_GLIBC_FLOOR.
include_guard(GLOBAL)

# RHEL 8's glibc; tests/portable fails on any newer symbol version.
set(DROVEL_GLIBC_FLOOR 2.28 CACHE INTERNAL
    "Newest glibc symbol version the jar's native library may need")

# Highway's source: Debian's package of the installed libhwy-dev version,
# fetched once into build-deps/ (git ignores it).
set(DROVEL_HWY_SOURCE_DIR "" CACHE PATH
    "Highway source tree matching libhwy-dev (empty: fetch Debian's source package)")
if(NOT DROVEL_HWY_SOURCE_DIR)
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-highway-source.sh ${PROJECT_SOURCE_DIR}/build-deps
    OUTPUT_VARIABLE hwy_tree OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_VARIABLE hwy_fetch_error
    RESULT_VARIABLE hwy_fetch_result)
  if(NOT hwy_fetch_result EQUAL 0)
    message(FATAL_ERROR "Could not fetch Highway's Debian source package "
                        "(scripts/fetch-highway-source.sh):\n${hwy_fetch_error}")
  endif()
  set(hwy_source_dir ${hwy_tree})
else()
  set(hwy_source_dir ${DROVEL_HWY_SOURCE_DIR})
endif()
if(NOT EXISTS ${hwy_source_dir}/hwy/targets.cc)
  message(FATAL_ERROR "No hwy/targets.cc in ${hwy_source_dir}")
endif()
# The objects are compiled against the installed headers; the run time
# compiled in must be the same release.
if(DEFINED hwy_VERSION AND NOT hwy_source_dir MATCHES "highway-${hwy_VERSION}$"
   AND NOT DROVEL_HWY_SOURCE_DIR)
  message(FATAL_ERROR "Highway source ${hwy_source_dir} is not version ${hwy_VERSION}")
endif()

# The run time of dynamic dispatch: the objects call hwy::SupportedTargets()
# and hwy::GetChosenTarget(); targets.cc needs VectorBytes() of per_target.cc.
add_library(drovel_hwy_runtime STATIC ${hwy_source_dir}/hwy/targets.cc
                                      ${hwy_source_dir}/hwy/per_target.cc)
target_include_directories(drovel_hwy_runtime BEFORE PRIVATE ${hwy_source_dir})
target_compile_definitions(drovel_hwy_runtime PRIVATE HWY_STATIC_DEFINE)
# Highway's own flags (its CMakeLists.txt), not the project's warnings: the
# project's -Werror is for the project's code.
set_target_properties(drovel_hwy_runtime PROPERTIES
  COMPILE_OPTIONS "-fmath-errno;-fno-exceptions;-fmerge-all-constants"
  POSITION_INDEPENDENT_CODE ON)

# drovel_link_portable(target): links the target as the jar's library is
# linked, glibc_compat.cc included; tests/portable links its test so too.
function(drovel_link_portable target)
  # The glibc symbols that glibc_compat.cc pins to their oldest version.
  set(wrapped
      exp
      pthread_create pthread_join pthread_detach pthread_once pthread_key_create
      __pthread_key_create pthread_key_delete pthread_getspecific pthread_setspecific
      __libc_single_threaded _dl_find_object)
  list(TRANSFORM wrapped PREPEND -Wl,--wrap=)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/portable/glibc_compat.cc)
  target_link_libraries(${target} PRIVATE Threads::Threads)
  target_link_options(${target} PRIVATE
    -static-libstdc++ -static-libgcc
    # Drops what libstdc++.a brings along unused (std::random_device, which
    # needs glibc 2.36's arc4random).
    -Wl,--gc-sections
    ${wrapped}
    # Before glibc 2.34 the pthread functions pinned above live here.
    -Wl,--push-state,--no-as-needed -l:libpthread.so.0 -Wl,--pop-state)
endfunction()

add_library(drovel_portable SHARED $<TARGET_OBJECTS:drovel_objects>)
drovel_link_portable(drovel_portable)
target_link_libraries(drovel_portable PRIVATE drovel_hwy_runtime)
target_link_options(drovel_portable PRIVATE
  -Wl,--version-script=${PROJECT_SOURCE_DIR}/binding/exports.map
  -Wl,--no-undefined -Wl,--exclude-libs,ALL -Wl,-z,nodelete)
set_target_properties(drovel_portable PROPERTIES
  OUTPUT_NAME drovel
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/host/portable
  LINK_DEPENDS ${PROJECT_SOURCE_DIR}/binding/exports.map)

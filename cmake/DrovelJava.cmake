# The javac flags of every Java compile in the build, after find_package(Java):
#   DROVEL_JAVAC_FLAGS         every lint warning but [restricted] (JNI's own
#                              loading calls), fatal when DROVEL_WERROR is ON;
#   DROVEL_JAVAC_PLUGIN_FLAGS  the class-file release of the plugin's classes:
#                              Java 8 (Fiji and many ImageJ installations run
#                              it) where this javac still makes Java 8 class
#                              files, else the oldest release it makes.
# Included from each folder that compiles Java; the probe of javac runs once
# per javac.

# Keyed by the real file, so that a switch of /usr/bin/javac's alternative
# probes again.
file(REAL_PATH ${Java_JAVAC_EXECUTABLE} drovel_javac)
if(NOT DROVEL_JAVAC_PROBED STREQUAL drovel_javac)
  execute_process(COMMAND ${Java_JAVAC_EXECUTABLE} -version
                  OUTPUT_VARIABLE javac_version ERROR_VARIABLE javac_version)
  if(NOT javac_version MATCHES "javac ([0-9]+)")
    message(FATAL_ERROR "Cannot tell the version of ${Java_JAVAC_EXECUTABLE}: ${javac_version}")
  endif()
  set(javac_major ${CMAKE_MATCH_1})
  set(probe_dir ${CMAKE_BINARY_DIR}/CMakeFiles/drovel_javac_probe)
  file(WRITE ${probe_dir}/Probe.java
       "class Probe {\n  static void load() {\n    System.loadLibrary(\"probe\");\n  }\n}\n")
  # JDK 22 and later mark System.load and loadLibrary [restricted]: they
  # are what a JNI library is loaded with, so that category is silenced
  # where javac has it (older ones refuse -Xlint:-restricted).
  execute_process(
    COMMAND ${Java_JAVAC_EXECUTABLE} -Xlint:all -d ${probe_dir} ${probe_dir}/Probe.java
    RESULT_VARIABLE probe_result OUTPUT_VARIABLE probe_output ERROR_VARIABLE probe_output)
  set(restricted "")
  if(probe_output MATCHES "\\[restricted\\]")
    set(restricted -Xlint:-restricted)
  endif()
  set(release "")
  set(silence "")
  foreach(candidate RANGE 8 ${javac_major})
    execute_process(
      COMMAND ${Java_JAVAC_EXECUTABLE} --release ${candidate} -Xlint:all -d ${probe_dir}
              ${probe_dir}/Probe.java
      RESULT_VARIABLE probe_result OUTPUT_VARIABLE probe_output ERROR_VARIABLE probe_output)
    if(probe_result EQUAL 0)
      set(release ${candidate})
      # JDK 21 and later warn that release 8 is obsolete, in the [options]
      # category, on every compile; that warning alone is silenced.
      if(probe_output MATCHES "\\[options\\]")
        set(silence -Xlint:-options)
      endif()
      break()
    endif()
  endforeach()
  if(release STREQUAL "")
    message(FATAL_ERROR "${Java_JAVAC_EXECUTABLE} compiles for no --release from 8 to ${javac_major}")
  endif()
  if(NOT release EQUAL 8)
    message(WARNING "javac ${javac_major} cannot make Java 8 class files: the plugin needs "
                    "Java ${release} or later")
  endif()
  if(DEFINED Java_VERSION_MAJOR AND javac_major GREATER Java_VERSION_MAJOR)
    message(WARNING "javac ${javac_major} is newer than java ${Java_VERSION_MAJOR}, which then "
                    "cannot run the demos and the JVM tests: set Java_JAVA_EXECUTABLE too")
  endif()
  message(STATUS "javac ${javac_major}: plugin classes --release ${release} ${silence}, "
                 "lint -Xlint:all ${restricted}")
  set(DROVEL_JAVAC_LINT_SILENCE "${restricted}" CACHE INTERNAL "")
  set(DROVEL_JAVAC_RELEASE ${release} CACHE INTERNAL "")
  set(DROVEL_JAVAC_RELEASE_SILENCE "${silence}" CACHE INTERNAL "")
  set(DROVEL_JAVAC_PROBED ${drovel_javac} CACHE INTERNAL "")
endif()

set(DROVEL_JAVAC_FLAGS -Xlint:all ${DROVEL_JAVAC_LINT_SILENCE})
if(DROVEL_WERROR)
  list(APPEND DROVEL_JAVAC_FLAGS -Werror)
endif()
set(DROVEL_JAVAC_PLUGIN_FLAGS --release ${DROVEL_JAVAC_RELEASE} ${DROVEL_JAVAC_RELEASE_SILENCE})

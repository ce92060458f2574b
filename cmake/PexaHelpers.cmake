# Small helpers shared by every component's CMakeLists.

# Adds each listed sub-folder that has a CMakeLists.txt, in the order given.
macro(pexa_add_present_subdirs)
  foreach(_pexa_dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_pexa_dir}/CMakeLists.txt)
      add_subdirectory(${_pexa_dir})
    endif()
  endforeach()
endmacro()

# pexa_add_gtest(<name> SOURCES ... [LIBS ...] [ENV VAR=value ...] [NO_MAIN]
#                [TIMEOUT seconds] [LABELS ...] [SHARDS n])
# One test executable, registered as one ctest test; with SHARDS, as n tests
# <name>_shard_0 ... <name>_shard_<n-1> that each run every n-th of its cases
# (gtest's sharding), so that long-waiting cases run side by side. The shards
# carry the label <name>: `ctest -L <name>` runs them all. Qt tests run on the
# offscreen platform, with a configuration folder of their own under the build
# folder. NO_MAIN leaves main() to the test (for example to create a
# QApplication first).
#
# The test's own sources are compiled with PEXA_TEST_OPTIMIZE; the code under
# test keeps the build type's flags.
function(pexa_add_gtest name)
  cmake_parse_arguments(ARG "NO_MAIN" "TIMEOUT;SHARDS" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  # Sources that several tests of the folder share are compiled once.
  get_property(_pexa_shared DIRECTORY PROPERTY PEXA_GTEST_SHARED_SOURCES)
  set(_pexa_sources)
  set(_pexa_shared_libs)
  foreach(_pexa_s ${ARG_SOURCES})
    get_filename_component(_pexa_abs "${_pexa_s}" ABSOLUTE)
    set(_pexa_lib)
    foreach(_pexa_entry ${_pexa_shared})
      if(_pexa_entry MATCHES "^(.*)=([^=]+)$" AND CMAKE_MATCH_1 STREQUAL _pexa_abs)
        set(_pexa_lib ${CMAKE_MATCH_2})
      endif()
    endforeach()
    if(_pexa_lib)
      list(APPEND _pexa_shared_libs ${_pexa_lib})
    else()
      list(APPEND _pexa_sources ${_pexa_s})
    endif()
  endforeach()
  add_executable(${name} ${_pexa_sources})
  target_link_libraries(${name} PRIVATE ${_pexa_shared_libs} ${ARG_LIBS} GTest::gmock Threads::Threads)
  if(ARG_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if(PEXA_TEST_OPTIMIZE)
    target_compile_options(${name} PRIVATE ${PEXA_TEST_OPTIMIZE})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # Each test keeps its own configuration folder (the UI module's stored
  # preferences), never the account's.
  set(_pexa_env "QT_QPA_PLATFORM=offscreen;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-config/${name};${ARG_ENV}")
  if(NOT ARG_SHARDS OR ARG_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${_pexa_env}")
    if(ARG_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
    return()
  endif()
  # Shards: gtest runs every SHARDS-th case, from the shard's index on.
  math(EXPR _pexa_last "${ARG_SHARDS} - 1")
  foreach(_pexa_i RANGE ${_pexa_last})
    set(_pexa_test ${name}_shard_${_pexa_i})
    add_test(NAME ${_pexa_test} COMMAND ${name})
    set_tests_properties(${_pexa_test} PROPERTIES
      TIMEOUT ${ARG_TIMEOUT}
      LABELS "${ARG_LABELS};${name}"
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${_pexa_i};${_pexa_env}")
  endforeach()
endfunction()

# pexa_gtest_shared_sources(<name> SOURCES ... LIBS ...)
# Test sources (fixtures, fakes) that many tests of this folder list: they are
# compiled once, into the object library <name> built against LIBS, and each
# later pexa_add_gtest of the folder that lists one of them links <name>
# instead of compiling it again. They are compiled like the tests' own
# sources (PEXA_TEST_OPTIMIZE).
function(pexa_gtest_shared_sources name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} GTest::gmock GTest::gtest Threads::Threads)
  target_compile_options(${name} PRIVATE ${PEXA_TEST_OPTIMIZE})
  foreach(_pexa_s ${ARG_SOURCES})
    get_filename_component(_pexa_abs "${_pexa_s}" ABSOLUTE)
    set_property(DIRECTORY APPEND PROPERTY PEXA_GTEST_SHARED_SOURCES "${_pexa_abs}=${name}")
  endforeach()
endfunction()

# pexa_add_loadable_library(<name> SHARED|MODULE <objects>)
# A library that is loaded by name (by the desktop application, the engine or
# the dynamic loader) and exports only its documented entry points, the
# symbols its headers mark for export. It is built from <objects>, an OBJECT
# library whose sources are compiled here with hidden visibility (the exported
# names are listed in loadable_exports.map); tests that
# reach inside link <objects> instead. Static libraries linked into it stay
# inside it as well. Consumers see the objects' include folders.
function(pexa_add_loadable_library name kind objects)
  set_target_properties(${objects} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # Unique (STB_GNU_UNIQUE) symbols of inline statics would stay global.
  target_compile_options(${objects} PRIVATE -fno-gnu-unique)
  add_library(${name} ${kind})
  target_link_libraries(${name} PRIVATE ${objects})
  # The version script also keeps local what hidden visibility cannot reach:
  # instantiations of the standard library's templates and the linker's own
  # section symbols.
  set(_pexa_exports ${PROJECT_SOURCE_DIR}/cmake/loadable_exports.map)
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,--version-script=${_pexa_exports})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${_pexa_exports})
  target_include_directories(${name}
    INTERFACE $<TARGET_PROPERTY:${objects},INTERFACE_INCLUDE_DIRECTORIES>)
endfunction()

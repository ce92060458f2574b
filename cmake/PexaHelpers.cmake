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
# carry the label <name>: `ctest -L <name>` runs them all. Qt tests run on the offscreen
# platform. NO_MAIN leaves main() to the test (for example to create a
# QApplication first).
#
# The test's own sources are compiled with PEXA_TEST_OPTIMIZE (the code under
# test keeps the build type's flags) and with the precompiled headers named by
# PEXA_GTEST_PCH_HEADERS, which the tests of a folder share (see
# pexa_gtest_precompile_headers and _pexa_gtest_pch).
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
  _pexa_gtest_pch(${name} "${_pexa_sources}" "${ARG_LIBS}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_SHARDS OR ARG_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
      TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${ARG_ENV}")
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
      ENVIRONMENT
        "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${_pexa_i};${ARG_ENV}")
  endforeach()
endfunction()

# pexa_gtest_shared_sources(<name> SOURCES ... LIBS ...)
# Test sources (fixtures, fakes) that many tests of this folder list: they are
# compiled once, into the object library <name> built against LIBS, and each
# later pexa_add_gtest of the folder that lists one of them links <name>
# instead of compiling it again. They are compiled like the tests' own
# sources (position-independent executable code, PEXA_TEST_OPTIMIZE), so they
# share the folder's precompiled header.
function(pexa_gtest_shared_sources name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} GTest::gmock GTest::gtest Threads::Threads)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${name} PRIVATE -fPIE ${PEXA_TEST_OPTIMIZE})
  _pexa_gtest_pch(${name} "${ARG_SOURCES}" "${ARG_LIBS}")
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

# Precompiled headers. Many units parse the same large headers (Qt,
# nlohmann/json, QCoro, gtest/gmock); with PEXA_PCH a target precompiles them
# once and every one of its sources loads the result. The compiler checks that a precompiled header fits the unit's flags
# and otherwise reads the headers as text, so a misfit costs time, never
# correctness. ccache keeps hitting with sloppiness pch_defines,time_macros,
# which the compiler launcher sets (top-level CMakeLists).
#
# Off by default: with g++ 12 the headers precompile into 120-190 MB files,
# and loading one costs a unit 2-3 s of system time, about what it saves in
# parsing (measured on the widget library's and the tests' units: the time
# goes to template instantiation and code generation, which a precompiled
# header does not save). Turn it on to measure again on another compiler.
option(PEXA_PCH "Precompile the common heavy headers" OFF)

# The standard headers nearly every unit uses.
set(PEXA_PCH_STD_HEADERS
  <algorithm> <chrono> <functional> <map> <memory> <optional> <string>
  <string_view> <utility> <vector>)
# Qt widgets, nlohmann/json and QCoro, for the widget libraries.
set(PEXA_PCH_QT_HEADERS ${PEXA_PCH_STD_HEADERS}
  <nlohmann/json.hpp>
  <QtCore/QObject> <QtCore/QPointer> <QtCore/QString> <QtCore/QTimer>
  <QtGui/QImage> <QtGui/QMouseEvent> <QtGui/QPainter>
  <QtWidgets/QLabel> <QtWidgets/QWidget>
  <qcoro/qcorotask.h>)
# gtest and gmock, for every test executable; and with the above, for the
# tests of the widget libraries.
set(PEXA_PCH_GTEST_HEADERS ${PEXA_PCH_STD_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
set(PEXA_PCH_QT_GTEST_HEADERS ${PEXA_PCH_QT_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

# pexa_precompile_headers(<headers-list-variable> <target>...)
# Each target precompiles the headers in the named list for its C++ sources.
function(pexa_precompile_headers list)
  if(NOT PEXA_PCH)
    return()
  endif()
  # Each header as $<$<COMPILE_LANGUAGE:CXX>:<name$<ANGLE-R>>, C++ units only;
  # a plain '>' would end the generator expression.
  set(_pexa_h)
  foreach(_pexa_one ${${list}})
    string(REGEX REPLACE ">$" "$<ANGLE-R>" _pexa_one "${_pexa_one}")
    list(APPEND _pexa_h "$<$<COMPILE_LANGUAGE:CXX>:${_pexa_one}>")
  endforeach()
  foreach(_pexa_t ${ARGN})
    target_precompile_headers(${_pexa_t} PRIVATE ${_pexa_h})
    _pexa_pch_ccache(${_pexa_t})
  endforeach()
endfunction()

# ccache, when it preprocesses a unit that loads a precompiled header, needs
# the marker this option leaves in the preprocessed text.
function(_pexa_pch_ccache target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
  endif()
endfunction()

# pexa_gtest_precompile_headers(<headers-list-variable>)
# The test executables added after this call in the current folder (and its
# sub-folders) precompile the headers of the named list instead of
# PEXA_PCH_GTEST_HEADERS; the list should hold what (nearly) all of them
# include.
macro(pexa_gtest_precompile_headers list)
  set(PEXA_GTEST_PCH_HEADERS ${${list}})
endmacro()

# The tests of a folder share precompiled headers: those with the same header
# list and the same sanitizer (a sanitizer changes predefined macros the
# headers test) form a family, and at the end of the folder one target
# precompiles them for all members to reuse. A family of
# fewer than three units gets none: the precompiling would cost more than it
# saves.
function(_pexa_gtest_pch name sources libs)
  if(NOT PEXA_PCH)
    return()
  endif()
  set(_pexa_units 0)
  foreach(_pexa_s ${sources})
    if(_pexa_s MATCHES "\\.c$")
      return()
    elseif(_pexa_s MATCHES "\\.(cpp|cc|cxx)$")
      math(EXPR _pexa_units "${_pexa_units} + 1")
    endif()
  endforeach()
  if(NOT DEFINED PEXA_GTEST_PCH_HEADERS)
    set(PEXA_GTEST_PCH_HEADERS ${PEXA_PCH_GTEST_HEADERS})
  endif()
  set(_pexa_san none)
  foreach(_pexa_l ${libs})
    if(TARGET ${_pexa_l})
      get_target_property(_pexa_opts ${_pexa_l} INTERFACE_COMPILE_OPTIONS)
      if(_pexa_opts MATCHES "-fsanitize=([a-z,]+)")
        string(REPLACE "," "_" _pexa_san "${CMAKE_MATCH_1}")
      endif()
    endif()
  endforeach()
  string(MD5 _pexa_key "${PEXA_GTEST_PCH_HEADERS}")
  set(_pexa_family "${_pexa_key}_${_pexa_san}")
  get_property(_pexa_families DIRECTORY PROPERTY PEXA_GTEST_PCH_FAMILIES)
  if(NOT _pexa_family IN_LIST _pexa_families)
    set_property(DIRECTORY APPEND PROPERTY PEXA_GTEST_PCH_FAMILIES ${_pexa_family})
    set_property(DIRECTORY PROPERTY PEXA_GTEST_PCH_HEADERS_${_pexa_family} ${PEXA_GTEST_PCH_HEADERS})
  endif()
  set_property(DIRECTORY APPEND PROPERTY PEXA_GTEST_PCH_MEMBERS_${_pexa_family} "${name}=${_pexa_units}")
  # The libraries every member links: the family's header is built against
  # those alone.
  get_property(_pexa_known DIRECTORY PROPERTY PEXA_GTEST_PCH_LIBS_${_pexa_family} SET)
  if(_pexa_known)
    get_property(_pexa_common DIRECTORY PROPERTY PEXA_GTEST_PCH_LIBS_${_pexa_family})
    set(_pexa_kept)
    foreach(_pexa_l ${_pexa_common})
      if(_pexa_l IN_LIST libs)
        list(APPEND _pexa_kept ${_pexa_l})
      endif()
    endforeach()
    set_property(DIRECTORY PROPERTY PEXA_GTEST_PCH_LIBS_${_pexa_family} "${_pexa_kept}")
  else()
    set_property(DIRECTORY PROPERTY PEXA_GTEST_PCH_LIBS_${_pexa_family} "${libs}")
  endif()
  get_property(_pexa_deferred DIRECTORY PROPERTY PEXA_GTEST_PCH_DEFERRED)
  if(NOT _pexa_deferred)
    set_property(DIRECTORY PROPERTY PEXA_GTEST_PCH_DEFERRED ON)
    cmake_language(DEFER CALL _pexa_gtest_pch_apply)
  endif()
endfunction()

function(_pexa_gtest_pch_apply)
  get_property(_pexa_families DIRECTORY PROPERTY PEXA_GTEST_PCH_FAMILIES)
  foreach(_pexa_family ${_pexa_families})
    get_property(_pexa_members DIRECTORY PROPERTY PEXA_GTEST_PCH_MEMBERS_${_pexa_family})
    set(_pexa_total 0)
    foreach(_pexa_m ${_pexa_members})
      string(REGEX MATCH "^(.*)=([0-9]+)$" _pexa_ignored "${_pexa_m}")
      math(EXPR _pexa_total "${_pexa_total} + ${CMAKE_MATCH_2}")
    endforeach()
    if(_pexa_total LESS 3)
      continue()
    endif()
    # The header is precompiled by a target of its own that has only what all
    # members have: the compiler refuses a header built with a macro that the
    # unit lacks (a test's own definitions), not one the unit adds.
    string(MD5 _pexa_id "${CMAKE_CURRENT_SOURCE_DIR}/${_pexa_family}")
    string(SUBSTRING "${_pexa_id}" 0 10 _pexa_id)
    set(_pexa_host pexa_gtest_pch_${_pexa_id})
    set(_pexa_src ${CMAKE_CURRENT_BINARY_DIR}/${_pexa_host}.cpp)
    file(CONFIGURE OUTPUT ${_pexa_src} CONTENT "// Precompiles the headers the tests of this folder share.\n")
    add_library(${_pexa_host} OBJECT ${_pexa_src})
    get_property(_pexa_libs DIRECTORY PROPERTY PEXA_GTEST_PCH_LIBS_${_pexa_family})
    target_link_libraries(${_pexa_host} PRIVATE ${_pexa_libs} GTest::gmock GTest::gtest Threads::Threads)
    # Compiled as the tests' units are: position-independent executable code.
    set_target_properties(${_pexa_host} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${_pexa_host} PRIVATE -fPIE ${PEXA_TEST_OPTIMIZE})
    get_property(_pexa_pch_list DIRECTORY PROPERTY PEXA_GTEST_PCH_HEADERS_${_pexa_family})
    pexa_precompile_headers(_pexa_pch_list ${_pexa_host})
    foreach(_pexa_m ${_pexa_members})
      string(REGEX MATCH "^(.*)=([0-9]+)$" _pexa_ignored "${_pexa_m}")
      target_precompile_headers(${CMAKE_MATCH_1} REUSE_FROM ${_pexa_host})
      _pexa_pch_ccache(${CMAKE_MATCH_1})
    endforeach()
  endforeach()
endfunction()

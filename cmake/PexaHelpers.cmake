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
#                [TIMEOUT seconds] [LABELS ...])
# One test executable, registered as one ctest test. Qt tests run on the offscreen
# platform. NO_MAIN leaves main() to the test (for example to create a
# QApplication first).
#
# The test's own sources are compiled with PEXA_TEST_OPTIMIZE (the code under
# test keeps the build type's flags) and with the precompiled headers named by
# PEXA_GTEST_PCH_HEADERS: the first test of a folder precompiles them, the
# others of that folder reuse its result (see pexa_gtest_precompile_headers).
function(pexa_add_gtest name)
  cmake_parse_arguments(ARG "NO_MAIN" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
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
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${ARG_ENV}")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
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

# Precompiled headers. Most of a translation unit's time here goes to parsing
# the same large headers (Qt, nlohmann/json, QCoro, gtest/gmock) again and
# again; a target precompiles them once and every one of its sources loads the
# result. The compiler checks that a precompiled header fits the unit's flags
# and otherwise reads the headers as text, so a misfit costs time, never
# correctness. ccache keeps hitting with sloppiness pch_defines,time_macros,
# which the compiler launcher sets (top-level CMakeLists).
option(PEXA_PCH "Precompile the common heavy headers" ON)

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
# The test executables added after this call in the current folder precompile
# the headers of the named list instead of PEXA_PCH_GTEST_HEADERS; the list
# should hold what (nearly) all of them include.
macro(pexa_gtest_precompile_headers list)
  set(PEXA_GTEST_PCH_HEADERS ${${list}})
  set_property(DIRECTORY PROPERTY PEXA_GTEST_PCH_HOST "")
  foreach(_pexa_san address thread undefined)
    set_property(DIRECTORY PROPERTY PEXA_GTEST_PCH_HOST_${_pexa_san} "")
  endforeach()
endmacro()

# A test precompiles the folder's headers, or reuses those of the first test
# of the folder with the same sanitizer (a sanitizer changes predefined macros
# the headers test, so its tests share a header of their own).
function(_pexa_gtest_pch name sources libs)
  if(NOT PEXA_PCH)
    return()
  endif()
  foreach(_pexa_s ${sources})
    if(_pexa_s MATCHES "\\.c$")
      return()
    endif()
  endforeach()
  if(NOT DEFINED PEXA_GTEST_PCH_HEADERS)
    set(PEXA_GTEST_PCH_HEADERS ${PEXA_PCH_GTEST_HEADERS})
  endif()
  set(_pexa_family PEXA_GTEST_PCH_HOST)
  foreach(_pexa_l ${libs})
    if(TARGET ${_pexa_l})
      get_target_property(_pexa_opts ${_pexa_l} INTERFACE_COMPILE_OPTIONS)
      if(_pexa_opts MATCHES "-fsanitize=([a-z,]+)")
        string(REPLACE "," "_" _pexa_san "${CMAKE_MATCH_1}")
        set(_pexa_family PEXA_GTEST_PCH_HOST_${_pexa_san})
      endif()
    endif()
  endforeach()
  get_property(_pexa_host DIRECTORY PROPERTY ${_pexa_family})
  if(_pexa_host)
    target_precompile_headers(${name} REUSE_FROM ${_pexa_host})
    _pexa_pch_ccache(${name})
  else()
    set(_pexa_pch_list ${PEXA_GTEST_PCH_HEADERS})
    pexa_precompile_headers(_pexa_pch_list ${name})
    set_property(DIRECTORY PROPERTY ${_pexa_family} ${name})
  endif()
endfunction()

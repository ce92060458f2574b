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
# platform, with a configuration folder of their own under the build folder. NO_MAIN leaves main() to the test (for example to create a
# QApplication first).
function(pexa_add_gtest name)
  cmake_parse_arguments(ARG "NO_MAIN" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock Threads::Threads)
  if(ARG_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  # Each test keeps its own configuration folder (the UI module's stored
  # preferences), never the account's.
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-config/${name};${ARG_ENV}")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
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

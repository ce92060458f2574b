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
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${ARG_ENV}")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

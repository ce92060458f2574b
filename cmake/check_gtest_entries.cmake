# cmake -DEXECUTABLE=<file> -DSUITES=<suite;...> -P check_gtest_entries.cmake
# Fails when the test suites of a test executable made for pexa_add_gtest_entry
# and the suites its ctest tests run differ: a suite that no test names would
# never run, and a named suite that is gone leaves its test running nothing.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${EXECUTABLE} --gtest_list_tests
  OUTPUT_VARIABLE _listing ERROR_VARIABLE _errors RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${_result}):\n${_errors}")
endif()
string(REPLACE "\n" ";" _lines "${_listing}")
set(_listed)
foreach(_line IN LISTS _lines)
  # A suite's line starts in the first column and ends its name with a dot.
  if(_line MATCHES "^([^ ][^ ]*)\\.( .*)?$")
    list(APPEND _listed ${CMAKE_MATCH_1})
  endif()
endforeach()
set(_unrun ${_listed})
list(REMOVE_ITEM _unrun ${SUITES})
set(_gone ${SUITES})
list(REMOVE_ITEM _gone ${_listed})
set(_problems)
if(_unrun)
  list(JOIN _unrun ", " _unrun)
  list(APPEND _problems "test suites that no ctest test runs: ${_unrun}")
endif()
if(_gone)
  list(JOIN _gone ", " _gone)
  list(APPEND _problems "suites that its ctest tests name but it lacks: ${_gone}")
endif()
if(_problems)
  list(JOIN _problems "; " _problems)
  message(FATAL_ERROR "${EXECUTABLE}: ${_problems} "
    "(see the SUITES of its pexa_add_gtest_entry calls)")
endif()

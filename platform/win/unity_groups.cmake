# The Windows stand-ins and their tests: unity groups (pexa_unity_by_groups in
# cmake/PexaHelpers.cmake says which sources may share one).
set_source_files_properties(
  src/directory_changes.cpp
  src/directory_enumeration.cpp
  src/dynamic_library.cpp
  src/file_information.cpp
  src/io_faults.cpp
  src/last_error.cpp
  PROPERTIES UNITY_GROUP pexa_win_0)
set_source_files_properties(
  src/logical_disks.cpp
  src/named_mutex.cpp
  src/named_pipe.cpp
  src/portable_devices.cpp
  src/private_socket.cpp
  src/process.cpp
  PROPERTIES UNITY_GROUP pexa_win_1)
set_source_files_properties(
  src/registry.cpp
  src/registry_hive.cpp
  src/service_control.cpp
  src/state_folder.cpp
  src/system_error.cpp
  src/token.cpp
  PROPERTIES UNITY_GROUP pexa_win_2)
set_source_files_properties(
  tests/directory_changes_test.cpp
  tests/directory_enumeration_test.cpp
  tests/dynamic_library_test.cpp
  tests/file_information_test.cpp
  tests/last_error_test.cpp
  tests/logical_disks_test.cpp
  PROPERTIES UNITY_GROUP pexa_win_tests_0)
set_source_files_properties(
  tests/named_mutex_test.cpp
  tests/portable_devices_test.cpp
  tests/registry_test.cpp
  tests/service_control_test.cpp
  tests/state_folder_test.cpp
  tests/token_test.cpp
  PROPERTIES UNITY_GROUP pexa_win_tests_1)
set_source_files_properties(
  tests/process_test.cpp
  tests/wide_text_test.cpp
  PROPERTIES UNITY_GROUP pexa_win_tests_2)

# The package's tests: unity groups (pexa_unity_by_groups in
# cmake/PexaHelpers.cmake says which sources may share one).
set_source_files_properties(
  upload_record_test.cpp
  event_center_test.cpp
  channel_test.cpp
  page_time_test.cpp
  binding_test.cpp
  exception_recorder_test.cpp
  PROPERTIES UNITY_GROUP perfwatch_tests_0)
set_source_files_properties(
  data_center_test.cpp
  page_info_center_test.cpp
  recorders_test.cpp
  frame_rate_test.cpp
  frame_widgets_test.cpp
  request_recorder_test.cpp
  PROPERTIES UNITY_GROUP perfwatch_tests_1)

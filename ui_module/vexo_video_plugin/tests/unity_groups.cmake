# The package's tests: unity groups (pexa_unity_by_groups in
# cmake/PexaHelpers.cmake says which sources may share one).
set_source_files_properties(
  barrage_test.cpp
  barrage_view_test.cpp
  channel_test.cpp
  controls_test.cpp
  controller_test.cpp
  models_test.cpp
  PROPERTIES UNITY_GROUP vexo_video_plugin_tests_0)
set_source_files_properties(
  named_events_test.cpp
  player_controller_test.cpp
  player_store_test.cpp
  real_playback_test.cpp
  overlays_test.cpp
  tool_panel_test.cpp
  PROPERTIES UNITY_GROUP vexo_video_plugin_tests_1)
set_source_files_properties(
  player_view_test.cpp
  vps_controller_test.cpp
  PROPERTIES UNITY_GROUP vexo_video_plugin_tests_2)

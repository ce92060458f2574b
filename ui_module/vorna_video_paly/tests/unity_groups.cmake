# The test sources' unity groups, per executable: the sources of a group are
# compiled together in one unit (they share most of their headers). No two
# sources of a group define a file-local name (anonymous namespace, static,
# macro) of the same name; a source that is in no group (a new test, for
# example) is compiled on its own.
# A redefinition or an ambiguous call in a unity unit (unity/<target>/<group>.cxx
# in the build folder) means two sources of its group now share a name: rename
# one, or move a source to another group.
set_source_files_properties(
  support/fake_desktop_host.cpp
  support/recording_bridge_services.cpp
  support/fake_process_runner.cpp
  support/fake_text_measurer.cpp
  support/recording_performance.cpp
  support/recording_startup.cpp
  support/recording_store_services.cpp
  support/recording_window_manager.cpp
  PROPERTIES UNITY_GROUP app_test_support_0)

set_source_files_properties(
  app_path_test.cpp
  barrage_preferences_test.cpp
  args_test.cpp
  biz_dev_tools_test.cpp
  bridge_test.cpp
  bridge4node_test.cpp
  bridge4uvo_test.cpp
  caspen_cache_test.cpp
  PROPERTIES UNITY_GROUP vorna_video_paly_tests_0)
set_source_files_properties(
  cms_test.cpp
  common_util_test.cpp
  components_test.cpp
  config_test.cpp
  courseware_models_test.cpp
  desktop_channel_test.cpp
  display_format_test.cpp
  event_bus_test.cpp
  PROPERTIES UNITY_GROUP vorna_video_paly_tests_1)
set_source_files_properties(
  extensions_test.cpp
  json_test.cpp
  media_source_test.cpp
  root_view_test.cpp
  memory_text_test.cpp
  report_test.cpp
  series_text_test.cpp
  shared_preferences_test.cpp
  PROPERTIES UNITY_GROUP vorna_video_paly_tests_2)
set_source_files_properties(
  stat_test.cpp
  store_test.cpp
  store_services_test.cpp
  picture_roles_test.cpp
  system_trelk_test.cpp
  toast_test.cpp
  trelk_test.cpp
  window_service_test.cpp
  PROPERTIES UNITY_GROUP vorna_video_paly_tests_3)

set_source_files_properties(
  api_test.cpp
  connectivity_test.cpp
  courseware_test.cpp
  image_util_test.cpp
  model_test.cpp
  PROPERTIES UNITY_GROUP vorna_request_tests_0)
set_source_files_properties(
  play_info_tasks_test.cpp
  series_data_test.cpp
  PROPERTIES UNITY_GROUP vorna_request_tests_1)

set_source_files_properties(
  window_manager_test.cpp
  window_service_plugin_test.cpp
  PROPERTIES UNITY_GROUP vorna_window_manager_tests_0)

set_source_files_properties(
  caspen_controller_test.cpp
  caspen_real_test.cpp
  video_user_setting_test.cpp
  PROPERTIES UNITY_GROUP vorna_player_factory_tests_0)

set_source_files_properties(
  audio_manager_test.cpp
  video_manager_real_test.cpp
  video_manager_report_test.cpp
  video_manager_test.cpp
  video_switch_test.cpp
  PROPERTIES UNITY_GROUP vorna_video_manager_tests_0)



set_source_files_properties(
  audio_controls_test.cpp
  audio_screen_test.cpp
  PROPERTIES UNITY_GROUP vorna_audio_screen_tests_0)

set_source_files_properties(
  common_views_test.cpp
  image_preview_test.cpp
  PROPERTIES UNITY_GROUP vorna_common_views_tests_0)

set_source_files_properties(
  pic_in_pic_test.cpp
  subtitle_render_test.cpp
  video_header_test.cpp
  PROPERTIES UNITY_GROUP vorna_video_chrome_tests_0)



set_source_files_properties(
  series_panel_store_test.cpp
  side_panel_test.cpp
  PROPERTIES UNITY_GROUP vorna_side_panel_tests_0)

set_source_files_properties(
  keyboard_manager_test.cpp
  video_screen_test.cpp
  PROPERTIES UNITY_GROUP vorna_video_screen_tests_0)

set_source_files_properties(
  series_layout_test.cpp
  series_panel_test.cpp
  PROPERTIES UNITY_GROUP vorna_series_tests_0)

set_source_files_properties(
  ai_section_layout_test.cpp
  ai_section_test.cpp
  PROPERTIES UNITY_GROUP vorna_ai_section_tests_0)

# Every target of this folder builds by these groups, once all are defined.
function(vorna_tests_unity_by_groups)
  get_property(_vorna_targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_vorna_t ${_vorna_targets})
    get_target_property(_vorna_type ${_vorna_t} TYPE)
    if(NOT _vorna_type STREQUAL "UTILITY")
      pexa_unity_by_groups(${_vorna_t})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL vorna_tests_unity_by_groups)

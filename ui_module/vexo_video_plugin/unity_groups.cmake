# The package's library: unity groups (pexa_unity_by_groups in
# cmake/PexaHelpers.cmake says which sources may share one).
set_source_files_properties(
  api/app_lifecycle.cpp
  api/connectivity.cpp
  api/debug_log.cpp
  api/media_util.cpp
  api/player_controller.cpp
  api/player_models.cpp
  PROPERTIES UNITY_GROUP vexo_0)
set_source_files_properties(
  api/player_widget.cpp
  api/system_toast.cpp
  api/video_init.cpp
  api/video_player.cpp
  api/video_player_controller.cpp
  api/video_player_value.cpp
  PROPERTIES UNITY_GROUP vexo_1)
set_source_files_properties(
  api/video_source.cpp
  api/video_state_event.cpp
  channel/json.cpp
  channel/method_channel_video_player.cpp
  channel/video_event.cpp
  component/bar/control_bars.cpp
  PROPERTIES UNITY_GROUP vexo_2)
set_source_files_properties(
  component/barrage/barrage_config.cpp
  component/barrage/barrage_controller.cpp
  component/barrage/barrage_widget.cpp
  component/barrage/danmu/barrage.cpp
  component/barrage/vexo_barrage_widget.cpp
  component/extend/lumbra_widget_config.cpp
  PROPERTIES UNITY_GROUP vexo_3)
set_source_files_properties(
  component/extend/state_views.cpp
  component/foundation/event/player_event_center.cpp
  component/foundation/hit_test.cpp
  component/foundation/lumbra_player.cpp
  component/foundation/lumbra_player_base_widget.cpp
  component/gesture/gesture_wrapper.cpp
  PROPERTIES UNITY_GROUP vexo_4)
set_source_files_properties(
  component/gesture/lumbra_gesture_widget.cpp
  component/more/more_widget.cpp
  component/page/vexo_full_screen.cpp
  component/panel/tool_panel.cpp
  component/panel/tool_panel_parts.cpp
  component/widgets/fade.cpp
  PROPERTIES UNITY_GROUP vexo_5)
set_source_files_properties(
  component/widgets/icon.cpp
  component/widgets/pointer_tracker.cpp
  component/widgets/slider.cpp
  component/widgets/video_render_widget.cpp
  model/event_handler.cpp
  store/log_middleware.cpp
  PROPERTIES UNITY_GROUP vexo_6)
set_source_files_properties(
  store/reducer.cpp
  store/state.cpp
  store/store_provider.cpp
  store/video_store.cpp
  vps/vps_controller.cpp
  PROPERTIES UNITY_GROUP vexo_7)

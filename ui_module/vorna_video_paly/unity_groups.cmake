# The library's unity groups: the sources of a group are compiled together in
# one unit (they share most of their headers). No two sources of a group
# define a file-local name (anonymous namespace, static, macro) of the same
# name; a source that is in no group (a new source, for example) is compiled
# on its own. A source with a using-directive of its own is its group's last
# member (UNITY_GROUP_LAST), one per group. Groups hold up to ten sources: a
# unit spends most of its time on the headers its sources share (Qt Widgets,
# the JSON library, the store), so fewer, larger units cut the cold build,
# while an edit to one source still recompiles only its own unit, in well
# under a minute. A namespace alias or type alias at namespace scope counts as
# a file-local name too: most sources name a different namespace `keys`.
# A redefinition or an ambiguous call in a unity unit (unity/<target>/<group>.cxx
# in the build folder) means two sources of its group now share a name: rename
# one, or move a source to another group.
set_source_files_properties(
  config/config.cpp
  utils/image_util.cpp
  component/menu_parts.cpp
  widgets/audio_paly/audio_player_toolbar.cpp
  widgets/video_paly/video_sliders.cpp
  model/models.cpp
  screens/feature_parts.cpp
  widgets/video_paly/video_header.cpp
  biz/series/series_back_top.cpp
  biz/series/series_backup_list.cpp
  PROPERTIES UNITY_GROUP vorna_0)
set_source_files_properties(
  report/video_report.cpp
  biz/series/series_page_store.cpp
  biz/courseware/courseware_content.cpp
  biz/document/doc_export_panel.cpp
  biz/document/doc_panel.cpp
  biz/episode/episode_auto_play_alert.cpp
  biz/episode/episode_views.cpp
  biz/episode/play_next_icon.cpp
  biz/series/data_service.cpp
  biz/series/series_api.cpp
  PROPERTIES UNITY_GROUP vorna_1)
set_source_files_properties(
  widgets/audio_paly/audio_player.cpp
  trelk/process_runner.cpp
  widgets/audio_paly/audio_player_slider.cpp
  component/image_edit_tool_item.cpp
  trelk/system_trelk.cpp
  widgets/audio_paly/cloud_audio_player_animate_widget.cpp
  biz/series/series_cache.cpp
  biz/series/series_entry.cpp
  biz/series/series_layout.cpp
  biz/series/series_list_view.cpp
  PROPERTIES UNITY_GROUP vorna_2)
set_source_files_properties(
  bridge/bridge.cpp
  apis/file_upload.cpp
  apis/cloud_base_request.cpp
  apis/index.cpp
  apis/audio.cpp
  apis/cloud_response.cpp
  biz/series/series_models.cpp
  biz/series/series_normal_video.cpp
  biz/series/series_panel.cpp
  biz/series/series_text_line.cpp
  PROPERTIES UNITY_GROUP vorna_3)
set_source_files_properties(
  desktop_channel_launch.cpp
  biz/ai/ai_full_text.cpp
  biz/ai/video_ai_summary_page.cpp
  biz/ai/ai_section_tabs.cpp
  biz/ai/ai_summary_api.cpp
  biz/courseware/course_api.cpp
  biz/courseware/course_models.cpp
  biz/courseware/course_state.cpp
  biz/courseware/courseware_controls.cpp
  biz/setting/setting_entry.cpp
  PROPERTIES UNITY_GROUP vorna_4)
set_source_files_properties(
  report/sorn_report.cpp
  biz/common/frame_capture.cpp
  biz/courseware/courseware_panel.cpp
  biz/ai/ai_section_box.cpp
  biz/ai/ai_section_common.cpp
  biz/ai/ai_section_layout.cpp
  biz/ai/ai_section_list.cpp
  biz/ai/ai_section_summary.cpp
  biz/ai/ai_summary_float_panel.cpp
  biz/ai/ai_summary_model.cpp
  PROPERTIES UNITY_GROUP vorna_5)
set_source_files_properties(
  stat/stat.cpp
  biz/ai/ai_summary_actions.cpp
  biz/note/note_actions.cpp
  biz/courseware/course_actions.cpp
  biz/setting/setting_panel.cpp
  biz/ai/ai_section_views.cpp
  biz/courseware/courseware_list_item.cpp
  biz/pic_in_pic/pic_in_pic.cpp
  biz/ai/ai_mind_map.cpp
  biz/ai/ai_section_tile.cpp
  PROPERTIES UNITY_GROUP vorna_6)
set_source_files_properties(
  utils/app_service.cpp
  biz/note/note_panel.cpp
  biz/note/note_state.cpp
  biz/note/note_time_blocks_slider.cpp
  biz/note/note_views.cpp
  biz/series/series_headers.cpp
  biz/series/series_page_state.cpp
  biz/series/series_tablist.cpp
  biz/series/series_text.cpp
  biz/subtitle/subtitle_render.cpp
  PROPERTIES UNITY_GROUP vorna_7)
set_source_files_properties(
  utils/window_service.cpp
  biz/note/web_bridge_windows.cpp
  utils/biz_dev_tools.cpp
  utils/common_util_clock.cpp
  utils/dio_client.cpp
  utils/call_result.cpp
  utils/display_format.cpp
  utils/idle.cpp
  utils/window_manager.cpp
  biz/ai/ai_summary_state.cpp
  biz/courseware/course_item_measure.cpp
  PROPERTIES UNITY_GROUP vorna_8)
set_source_files_properties(
  biz/common/ui_state.cpp
  utils/wakelock.cpp
  biz/common/feature_stat.cpp
  biz/courseware/course_stat.cpp
  biz/document/doc_state.cpp
  biz/episode/biz_episode_service.cpp
  biz/episode/episode_api.cpp
  biz/note/note_stat.cpp
  biz/preview_thumbnail/preview_thumbnail.cpp
  biz/series/exposure_widget.cpp
  PROPERTIES UNITY_GROUP vorna_9)
set_source_files_properties(
  bridge/bridge4uvo.cpp
  utils/file_system_probe.cpp
  biz/subtitle/video_subtitle_state.cpp
  component/engine_animation.cpp
  component/icon_button.cpp
  component/image_preview_helper.cpp
  component/image_preview_zoom.cpp
  component/image_widget.cpp
  component/indexed_list/indexed_list.cpp
  component/loading/loading.cpp
  PROPERTIES UNITY_GROUP vorna_10)
set_source_files_properties(
  component/feedback_panel.cpp
  component/image_preview_dialog.cpp
  utils/text_measurer.cpp
  component/slider/cloud_player_progress_slider_bar.cpp
  component/fixed_mouse_region.cpp
  component/frosted_glass.cpp
  component/toast/strong_toast.cpp
  component/toast/toast.cpp
  component/block_scroll/block_scroll_view.cpp
  component/delayed_tooltip.cpp
  PROPERTIES UNITY_GROUP vorna_11)
set_source_files_properties(
  desktop_channel.cpp
  args.cpp
  component/lottie_view.cpp
  component/popover/pop_menu.cpp
  component/popover/popover.cpp
  component/rotate_loading_image.cpp
  component/scroll_to_item/scroll_to_index.cpp
  component/tap_button.cpp
  component/toast/toast_detached.cpp
  component/visibility_detector.cpp
  PROPERTIES UNITY_GROUP vorna_12)
set_source_files_properties(
  media_source.cpp
  startup_services.cpp
  model/json_model.cpp
  trelk/memory_text.cpp
  trelk/trelk.cpp
  trelk/trelk_code.cpp
  utils/app_path.cpp
  utils/barrage_preferences.cpp
  utils/cms.cpp
  utils/common_util.cpp
  PROPERTIES UNITY_GROUP vorna_13)
set_source_files_properties(
  store/effects/controller/keyboard_manager.cpp
  store/effects/controller/caspen_controller.cpp
  store/effects/controller/caspen_cms.cpp
  utils/connectivity.cpp
  utils/console.cpp
  utils/cookie_jar.cpp
  utils/event_bus.cpp
  utils/extensions.cpp
  utils/file_name.cpp
  utils/image_cache.cpp
  PROPERTIES UNITY_GROUP vorna_14)
set_source_files_properties(
  store/effects/manager/video_manager_switch.cpp
  utils/json.cpp
  utils/log_redaction.cpp
  utils/loopback_host.cpp
  utils/preferences_store.cpp
  utils/request.cpp
  utils/shared_preferences.cpp
  widgets/video_paly/video_screen_factory.cpp
  PROPERTIES UNITY_GROUP vorna_15)
set_source_files_properties(
  bridge/bridge4node.cpp
  PROPERTIES UNITY_GROUP vorna_16)
set_source_files_properties(
  store/effects/manager/video_manager.cpp
  PROPERTIES UNITY_GROUP vorna_17)
set_source_files_properties(
  store/effects/manager/video_manager_commands.cpp
  PROPERTIES UNITY_GROUP vorna_18)
set_source_files_properties(
  store/window_thunks.cpp
  store/store_services.cpp
  store/app_reducer.cpp
  store/store.cpp
  PROPERTIES UNITY_GROUP vorna_19)
set_source_files_properties(
  widgets/video_paly/video.cpp
  widgets/video_paly/control_bar.cpp
  widgets/video_paly/resolution_entry.cpp
  widgets/video_paly/volume.cpp
  widgets/video_paly/part_table.cpp
  widgets/video_paly/download_mask.cpp
  widgets/video_paly/full_width_track_shape.cpp
  widgets/video_paly/menu_slider.cpp
  widgets/video_paly/side_panel_pages.cpp
  widgets/video_paly/video_download_speed.cpp
  PROPERTIES UNITY_GROUP vorna_20)
set_source_files_properties(
  widgets/video_paly/video_overlays.cpp
  widgets/video_paly/speed.cpp
  widgets/audio_paly/audio_player_song_list.cpp
  widgets/video_paly/ai_summary_slider.cpp
  widgets/video_paly/toolbar.cpp
  widgets/toast.cpp
  widgets/video_paly/video_frame.cpp
  widgets/video_paly/video_main_panel.cpp
  widgets/video_paly/video_parts.cpp
  widgets/audio_paly/audio_player_hover.cpp
  PROPERTIES UNITY_GROUP vorna_21)
set_source_files_properties(
  store/effects/caspen_cache.cpp
  store/effects/initialize_actions.cpp
  store/effects/manager/video_user_inherit_manager.cpp
  store/effects/play_info_tasks.cpp
  store/effects/manager/audio_manager.cpp
  store/effects/manager/video_manager_player.cpp
  store/effects/manager/video_user_inherit_options.cpp
  store/effects/manager/video_start_loading_ani.cpp
  store/effects/manager/video_user_setting_manager.cpp
  PROPERTIES UNITY_GROUP vorna_22)
# Each of these opens a namespace with a using-directive of its own.
set_source_files_properties(
  widgets/video_paly/ai_summary_slider.cpp
  biz/note/note_time_blocks_slider.cpp
  widgets/video_paly/video_sliders.cpp
  apis/index.cpp
  utils/request.cpp
  PROPERTIES UNITY_GROUP_LAST ON)

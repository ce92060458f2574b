# The library's unity groups: the sources of a group are compiled together in
# one unit (they share most of their headers). No two sources of a group
# define a file-local name (anonymous namespace, static, macro) of the same
# name; a source that is in no group (a new source, for example) is compiled
# on its own. A source with a using-directive of its own is its group's last
# member (UNITY_GROUP_LAST), one per group. Groups are kept at six sources or
# fewer, so that an edit to one of them recompiles little.
# A redefinition or an ambiguous call in a unity unit (unity/<target>/<group>.cxx
# in the build folder) means two sources of its group now share a name: rename
# one, or move a source to another group.
set_source_files_properties(
  apis/audio.cpp
  apis/file_upload.cpp
  apis/cloud_base_request.cpp
  apis/cloud_response.cpp
  component/feedback_panel.cpp
  store/effects/manager/video_start_loading_ani.cpp
  PROPERTIES UNITY_GROUP vorna_0)
set_source_files_properties(
  store/effects/initialize_actions.cpp
  store/effects/manager/video_user_inherit_options.cpp
  store/effects/manager/video_user_setting_manager.cpp
  store/store.cpp
  store/store_services.cpp
  biz/series/series_page_state.cpp
  PROPERTIES UNITY_GROUP vorna_1)
set_source_files_properties(
  store/effects/play_info_tasks.cpp
  biz/series/series_text.cpp
  biz/subtitle/video_subtitle_state.cpp
  utils/biz_dev_tools.cpp
  utils/cms.cpp
  utils/common_util.cpp
  PROPERTIES UNITY_GROUP vorna_2)
set_source_files_properties(
  store/effects/manager/video_user_inherit_manager.cpp
  utils/console.cpp
  utils/common_util_clock.cpp
  utils/display_format.cpp
  utils/event_bus.cpp
  utils/extensions.cpp
  PROPERTIES UNITY_GROUP vorna_3)
set_source_files_properties(
  store/window_thunks.cpp
  utils/file_name.cpp
  utils/file_system_probe.cpp
  utils/idle.cpp
  utils/image_cache.cpp
  utils/json.cpp
  PROPERTIES UNITY_GROUP vorna_4)
set_source_files_properties(
  utils/image_util.cpp
  utils/loopback_host.cpp
  utils/app_path.cpp
  utils/preferences_store.cpp
  utils/connectivity.cpp
  utils/cookie_jar.cpp
  PROPERTIES UNITY_GROUP vorna_5)
set_source_files_properties(
  utils/dio_client.cpp
  utils/barrage_preferences.cpp
  utils/shared_preferences.cpp
  utils/text_measurer.cpp
  utils/window_manager.cpp
  widgets/toast.cpp
  PROPERTIES UNITY_GROUP vorna_6)
set_source_files_properties(
  utils/app_service.cpp
  trelk/memory_text.cpp
  trelk/system_trelk.cpp
  trelk/trelk.cpp
  trelk/trelk_code.cpp
  biz/episode/biz_episode_service.cpp
  PROPERTIES UNITY_GROUP vorna_7)
set_source_files_properties(
  utils/window_service.cpp
  biz/episode/episode_auto_play_alert.cpp
  biz/episode/episode_views.cpp
  biz/episode/episode_api.cpp
  biz/series/data_service.cpp
  biz/series/series_api.cpp
  PROPERTIES UNITY_GROUP vorna_8)
set_source_files_properties(
  trelk/process_runner.cpp
  biz/episode/play_next_icon.cpp
  biz/series/series_cache.cpp
  biz/series/series_models.cpp
  store/effects/manager/audio_manager.cpp
  store/effects/manager/video_manager.cpp
  PROPERTIES UNITY_GROUP vorna_9)
set_source_files_properties(
  store/effects/manager/video_manager_commands.cpp
  store/effects/manager/video_manager_player.cpp
  utils/log_redaction.cpp
  biz/common/feature_stat.cpp
  biz/common/frame_capture.cpp
  component/image_edit_tool_item.cpp
  PROPERTIES UNITY_GROUP vorna_10)
set_source_files_properties(
  store/effects/manager/video_manager_switch.cpp
  component/image_preview_helper.cpp
  component/image_preview_zoom.cpp
  utils/wakelock.cpp
  biz/ai/ai_summary_api.cpp
  biz/ai/ai_summary_state.cpp
  PROPERTIES UNITY_GROUP vorna_11)
set_source_files_properties(
  component/image_preview_dialog.cpp
  biz/ai/ai_summary_actions.cpp
  biz/ai/ai_summary_model.cpp
  component/toast/toast_detached.cpp
  widgets/video_paly/video_frame.cpp
  widgets/video_paly/video_parts.cpp
  PROPERTIES UNITY_GROUP vorna_12)
set_source_files_properties(
  store/effects/controller/keyboard_manager.cpp
  widgets/video_paly/video_screen_factory.cpp
  component/slider/cloud_player_progress_slider_bar.cpp
  widgets/video_paly/control_bar.cpp
  widgets/video_paly/full_width_track_shape.cpp
  widgets/video_paly/video_download_speed.cpp
  PROPERTIES UNITY_GROUP vorna_13)
set_source_files_properties(
  widgets/video_paly/video.cpp
  widgets/audio_paly/audio_player_hover.cpp
  biz/ai/video_ai_summary_page.cpp
  biz/series/series_entry.cpp
  biz/series/series_page_store.cpp
  widgets/video_paly/side_panel_pages.cpp
  PROPERTIES UNITY_GROUP vorna_14)
set_source_files_properties(
  widgets/video_paly/video_overlays.cpp
  widgets/video_paly/video_main_panel.cpp
  biz/pic_in_pic/pic_in_pic.cpp
  biz/subtitle/subtitle_render.cpp
  widgets/video_paly/download_mask.cpp
  biz/setting/setting_entry.cpp
  PROPERTIES UNITY_GROUP vorna_15)
set_source_files_properties(
  widgets/audio_paly/audio_player.cpp
  widgets/video_paly/control_bar_menus.cpp
  widgets/video_paly/resolution_entry.cpp
  widgets/video_paly/volume.cpp
  biz/document/doc_state.cpp
  biz/series/series_layout.cpp
  PROPERTIES UNITY_GROUP vorna_16)
set_source_files_properties(
  widgets/audio_paly/audio_player_slider.cpp
  biz/series/series_list_view.cpp
  biz/common/ui_state.cpp
  biz/courseware/course_api.cpp
  biz/courseware/course_item_measure.cpp
  biz/courseware/courseware_content.cpp
  PROPERTIES UNITY_GROUP vorna_17)
set_source_files_properties(
  widgets/audio_paly/audio_player_song_list.cpp
  biz/courseware/course_actions.cpp
  component/delayed_tooltip.cpp
  biz/courseware/courseware_panel.cpp
  biz/courseware/course_models.cpp
  biz/courseware/course_stat.cpp
  PROPERTIES UNITY_GROUP vorna_18)
set_source_files_properties(
  widgets/audio_paly/audio_player_toolbar.cpp
  component/visibility_detector.cpp
  biz/courseware/course_state.cpp
  biz/note/note_actions.cpp
  biz/note/note_stat.cpp
  args.cpp
  PROPERTIES UNITY_GROUP vorna_19)
set_source_files_properties(
  widgets/audio_paly/cloud_audio_player_animate_widget.cpp
  biz/note/note_state.cpp
  biz/note/web_bridge_windows.cpp
  bridge/bridge.cpp
  component/engine_animation.cpp
  component/popover/pop_menu.cpp
  PROPERTIES UNITY_GROUP vorna_20)
set_source_files_properties(
  biz/series/exposure_widget.cpp
  bridge/bridge4node.cpp
  component/scroll_to_item/scroll_to_index.cpp
  model/json_model.cpp
  model/models.cpp
  store/effects/controller/caspen_cms.cpp
  PROPERTIES UNITY_GROUP vorna_21)
set_source_files_properties(
  widgets/video_paly/toolbar.cpp
  bridge/bridge4uvo.cpp
  store/app_reducer.cpp
  store/effects/controller/caspen_controller.cpp
  PROPERTIES UNITY_GROUP vorna_22)
set_source_files_properties(
  biz/ai/ai_summary_float_panel.cpp
  biz/ai/ai_section_layout.cpp
  config/config.cpp
  PROPERTIES UNITY_GROUP vorna_23)
set_source_files_properties(
  component/icon_button.cpp
  component/tap_button.cpp
  desktop_channel.cpp
  PROPERTIES UNITY_GROUP vorna_24)
set_source_files_properties(
  widgets/video_paly/video_header.cpp
  desktop_channel_launch.cpp
  PROPERTIES UNITY_GROUP vorna_25)
set_source_files_properties(
  biz/setting/setting_panel.cpp
  media_source.cpp
  PROPERTIES UNITY_GROUP vorna_26)
set_source_files_properties(
  component/menu_parts.cpp
  report/sorn_report.cpp
  PROPERTIES UNITY_GROUP vorna_27)
set_source_files_properties(
  widgets/video_paly/menu_slider.cpp
  report/video_report.cpp
  PROPERTIES UNITY_GROUP vorna_28)
set_source_files_properties(
  widgets/video_paly/speed.cpp
  stat/stat.cpp
  PROPERTIES UNITY_GROUP vorna_29)
set_source_files_properties(
  biz/preview_thumbnail/preview_thumbnail.cpp
  store/effects/caspen_cache.cpp
  PROPERTIES UNITY_GROUP vorna_30)
set_source_files_properties(
  biz/series/series_back_top.cpp
  biz/series/series_headers.cpp
  biz/series/series_panel.cpp
  biz/series/series_text_line.cpp
  PROPERTIES UNITY_GROUP vorna_series_panel)
set_source_files_properties(
  biz/ai/ai_mind_map.cpp
  biz/ai/ai_section_common.cpp
  biz/ai/ai_section_list.cpp
  biz/ai/ai_section_summary.cpp
  biz/ai/ai_section_tabs.cpp
  biz/ai/ai_section_tile.cpp
  PROPERTIES UNITY_GROUP vorna_ai_section)
set_source_files_properties(
  biz/ai/ai_full_text.cpp
  biz/document/doc_panel.cpp
  biz/document/doc_export_panel.cpp
  component/block_scroll/block_scroll_view.cpp
  biz/note/note_views.cpp
  widgets/video_paly/ai_summary_slider.cpp
  PROPERTIES UNITY_GROUP vorna_31)
set_source_files_properties(
  biz/ai/ai_section_box.cpp
  biz/ai/ai_section_views.cpp
  biz/courseware/courseware_controls.cpp
  biz/series/series_normal_video.cpp
  component/loading/loading.cpp
  biz/note/note_time_blocks_slider.cpp
  PROPERTIES UNITY_GROUP vorna_32)
set_source_files_properties(
  biz/courseware/courseware_list_item.cpp
  biz/note/note_panel.cpp
  biz/series/series_tablist.cpp
  biz/series/series_backup_list.cpp
  component/lottie_view.cpp
  widgets/video_paly/video_sliders.cpp
  PROPERTIES UNITY_GROUP vorna_33)
set_source_files_properties(
  component/toast/toast.cpp
  component/toast/strong_toast.cpp
  component/popover/popover.cpp
  component/indexed_list/indexed_list.cpp
  component/frosted_glass.cpp
  apis/index.cpp
  PROPERTIES UNITY_GROUP vorna_34)
set_source_files_properties(
  component/image_widget.cpp
  component/fixed_mouse_region.cpp
  component/rotate_loading_image.cpp
  screens/feature_parts.cpp
  startup_services.cpp
  utils/request.cpp
  PROPERTIES UNITY_GROUP vorna_35)
# Each of these opens a namespace with a using-directive of its own.
set_source_files_properties(
  widgets/video_paly/ai_summary_slider.cpp
  biz/note/note_time_blocks_slider.cpp
  widgets/video_paly/video_sliders.cpp
  apis/index.cpp
  utils/request.cpp
  PROPERTIES UNITY_GROUP_LAST ON)

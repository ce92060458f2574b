# The addon's kit, file code and modules: unity groups (pexa_unity_by_groups in
# cmake/PexaHelpers.cmake says which sources may share one).
set_source_files_properties(
  src/win/kit/async_scope.cpp
  src/win/kit/events.cpp
  src/win/kit/io_service.cpp
  src/win/kit/static_thread_pool.cpp
  src/win/console.cpp
  src/win/report_record.cpp
  PROPERTIES UNITY_GROUP mardel_kit_0)
set_source_files_properties(
  src/win/reporter_registry.cpp
  src/win/runtime.cpp
  src/win/uv_scheduler.cpp
  PROPERTIES UNITY_GROUP mardel_kit_1)
set_source_files_properties(
  src/win/dir_change_reader.cpp
  src/win/directory_walk.cpp
  src/win/file_info.cpp
  src/win/path_filter.cpp
  src/win/watch_core.cpp
  PROPERTIES UNITY_GROUP mardel_files_0)
set_source_files_properties(
  src/win/main.cpp
  src/win/mardel_module.cpp
  src/win/node_scheduler_scopes.cpp
  src/win/drive_list.cpp
  src/win/facts.cpp
  src/win/entry_queue.cpp
  PROPERTIES UNITY_GROUP mardel_module_0)
set_source_files_properties(
  src/win/reporters.cpp
  src/win/file_info_module.cpp
  src/win/file_info_objects.cpp
  src/win/scan_all_sub_files.cpp
  src/win/scan_data.cpp
  src/win/scan_task.cpp
  PROPERTIES UNITY_GROUP mardel_module_1)
set_source_files_properties(
  src/win/portable_devices_module.cpp
  src/win/script_call.cpp
  src/win/caspen_init.cpp
  src/win/caspen_player.cpp
  src/win/caspen_media_player.cpp
  src/win/option_readers.cpp
  PROPERTIES UNITY_GROUP mardel_module_2)
set_source_files_properties(
  src/win/duration_probe.cpp
  src/win/watch_data.cpp
  PROPERTIES UNITY_GROUP mardel_module_3)

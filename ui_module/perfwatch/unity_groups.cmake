# The package's library: unity groups (pexa_unity_by_groups in
# cmake/PexaHelpers.cmake says which sources may share one).
set_source_files_properties(
  performance.cpp
  upload_record.cpp
  src/api/perfwatch_platform.cpp
  src/data/base_data.cpp
  src/data/data_controller.cpp
  src/data/page_info_data.cpp
  PROPERTIES UNITY_GROUP perfwatch_0)
set_source_files_properties(
  src/data/performance_data_center.cpp
  src/driver/frame_timings.cpp
  src/driver/performance_tulo_binding.cpp
  src/driver/widget_render_node.cpp
  src/processor/fps_processors.cpp
  src/processor/page_time_processors.cpp
  PROPERTIES UNITY_GROUP perfwatch_1)
set_source_files_properties(
  src/event/performance_event_center.cpp
  src/recorder/exception_recorder.cpp
  src/recorder/fps_recorders.cpp
  src/recorder/interaction_time_recorder.cpp
  src/recorder/page_time_recorder.cpp
  src/recorder/paint_time_recorders.cpp
  PROPERTIES UNITY_GROUP perfwatch_2)
set_source_files_properties(
  src/recorder/request_recorder.cpp
  src/recorder/simple_recorders.cpp
  src/recorder/start_time_recorders.cpp
  src/upload_data/base_upload_data.cpp
  src/uploader/page_time_uploader.cpp
  src/utils/contentful_validator.cpp
  PROPERTIES UNITY_GROUP perfwatch_3)
set_source_files_properties(
  src/utils/cover_calculate.cpp
  src/utils/page_info_center.cpp
  src/utils/redact_url.cpp
  src/utils/scroll_offsets.cpp
  src/utils/stopwatch.cpp
  src/utils/type_names.cpp
  PROPERTIES UNITY_GROUP perfwatch_4)

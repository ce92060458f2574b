# The update service: unity groups (pexa_unity_by_groups in
# cmake/PexaHelpers.cmake says which sources may share one).
set_source_files_properties(
  src/app/app.cpp
  src/app/cmd_args.cpp
  src/app/runtime.cpp
  src/updater/download_info.cpp
  src/updater/ipc/client_commands.cpp
  src/updater/ipc/event_sender.cpp
  PROPERTIES UNITY_GROUP tessel_vuder_0)
set_source_files_properties(
  src/app/ipc2.cpp
  src/updater/ipc/strict_json.cpp
  src/updater/update_check.cpp
  src/updater/update_info.cpp
  src/updater/updater_error.cpp
  src/updater/version_rule.cpp
  PROPERTIES UNITY_GROUP tessel_vuder_1)
set_source_files_properties(
  src/app/singleton.cpp
  src/utils/http_client.cpp
  src/utils/clock.cpp
  src/utils/console.cpp
  src/utils/debug_fmt.cpp
  src/utils/log.cpp
  PROPERTIES UNITY_GROUP tessel_vuder_2)
set_source_files_properties(
  src/app/update_run.cpp
  src/utils/security_attributes.cpp
  src/utils/thread_id.cpp
  src/utils/trelk/tracker.cpp
  src/utils/utf8.cpp
  src/utils/win_error.cpp
  PROPERTIES UNITY_GROUP tessel_vuder_3)

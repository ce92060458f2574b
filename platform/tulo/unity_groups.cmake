# The engine stand-in: unity groups (pexa_unity_by_groups in
# cmake/PexaHelpers.cmake says which sources may share one).
set_source_files_properties(
  src/clock.cpp
  src/embedder.cpp
  src/embedder_channels.cpp
  src/encodable_value.cpp
  src/engine.cpp
  src/standard_codec.cpp
  PROPERTIES UNITY_GROUP tulo_0)
set_source_files_properties(
  src/texture_registrar.cpp
  src/error_zone.cpp
  src/event_loop.cpp
  src/manual_clock.cpp
  src/event_channel.cpp
  src/message_hub.cpp
  PROPERTIES UNITY_GROUP tulo_1)
set_source_files_properties(
  src/method_channel.cpp
  src/method_result.cpp
  src/platform.cpp
  src/plugin_registrar.cpp
  src/ui/binding.cpp
  src/ui/event_channel.cpp
  PROPERTIES UNITY_GROUP tulo_2)
set_source_files_properties(
  src/ui/framework_errors.cpp
  src/ui/http_overrides.cpp
  src/ui/method_channel.cpp
  src/ui/navigator.cpp
  src/ui/texture_view.cpp
  PROPERTIES UNITY_GROUP tulo_3)

#pragma once

#include <memory>

#include "tulo/plugin_registrar.h"

namespace tulo {
class EncodableValue;
class MethodResult;
struct MethodCall;
}  // namespace tulo

namespace trelk_uploader {

// Answers the "appMonitor" channel: initialises the reporting library and hands it the
// UI module's reports. Holds no state of its own; the registrar owns it. Window thread.
class TrelkUploaderPlugin : public tulo::Plugin {
 public:
  // Loads the reporting library if needed, installs the channel handler on the
  // registrar's messenger and hands a new plugin to the registrar.
  static void RegisterWithRegistrar(tulo::PluginRegistrar& registrar);

  void HandleMethodCall(const tulo::MethodCall& call, std::unique_ptr<tulo::MethodResult> result);

 private:
  void Init(const tulo::EncodableValue& arguments, tulo::MethodResult& result);
  void TrelkReport(const tulo::EncodableValue& arguments, tulo::MethodResult& result);
};

}  // namespace trelk_uploader

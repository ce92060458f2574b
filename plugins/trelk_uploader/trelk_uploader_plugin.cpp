/*
 * Receives the UI module's calls on the "appMonitor" channel and passes them on to the reporting
 * library. Registration loads the library and installs the handler; each call is then matched by
 * name, its arguments are read into plain values, a line is logged, and the library is called if
 * its entry point was bound. Both known methods answer success whether or not the library was
 * called.
 */
#include "trelk_uploader_plugin.h"

#include <cstdint>
#include <iostream>
#include <string_view>
#include <vector>

#include "app_monitor_constants.h"
#include "report_arguments.h"
#include "reporting_library.h"
#include "tulo/method_channel.h"
#include "tulo/method_result.h"

namespace trelk_uploader {
namespace {

using Handler = void (TrelkUploaderPlugin::*)(const tulo::EncodableValue&, tulo::MethodResult&);

}  // namespace

void TrelkUploaderPlugin::RegisterWithRegistrar(tulo::PluginRegistrar& registrar) {
  LoadReportingLibraryIfNeeded();
  tulo::MethodChannel channel(registrar.messenger(), names::kChannel);
  auto plugin = std::make_unique<TrelkUploaderPlugin>();
  // The registrar keeps the plugin until the engine ends, after the last call.
  channel.setMethodCallHandler([target = plugin.get()](const tulo::MethodCall& call,
                                                       std::unique_ptr<tulo::MethodResult> result) {
    target->HandleMethodCall(call, std::move(result));
  });
  registrar.addPlugin(std::move(plugin));
}

void TrelkUploaderPlugin::HandleMethodCall(const tulo::MethodCall& call,
                                           std::unique_ptr<tulo::MethodResult> result) {
  static constexpr struct {
    std::string_view method;
    Handler handler;
  } kMethods[] = {
      {names::kInit, &TrelkUploaderPlugin::Init},
      {names::kTrelkReport, &TrelkUploaderPlugin::TrelkReport},
  };
  for (const auto& entry : kMethods) {
    // The match is exact and by case; a new method needs only a row in the table and a handler of
    // the same signature.
    if (entry.method == call.method) {
      (this->*entry.handler)(call.arguments, *result);
      return;
    }
  }
  result->notImplemented();
}

void TrelkUploaderPlugin::Init(const tulo::EncodableValue& arguments, tulo::MethodResult& result) {
  const InitArguments args = ReadInitArguments(arguments);
  std::cout << DescribeInit(args) << std::endl;
  // Null when the library or this entry point is missing; the call is then only logged.
  if (auto init3 = ReportingLibrary().init3) {
    init3(args.appId.c_str(), args.appSecret.c_str(), args.uid.c_str(), args.bver.c_str(),
          args.intl, args.debug, args.isVorna);
  }
  result.success();
}

void TrelkUploaderPlugin::TrelkReport(const tulo::EncodableValue& arguments,
                                      tulo::MethodResult& result) {
  const ReportArguments report = ReadReportArguments(arguments);
  if (report.logType) {
    std::cout << "TrelkUploaderPlugin logType=" << *report.logType << std::endl;
    auto send = ReportingLibrary().send;
    if (!report.flatData.empty() && send != nullptr) {
      // The pointers refer to texts in `report`, which lives until after the send. Two entries
      // give four items, and the count passed is 4.
      const std::vector<const char*> items = TextPointers(report.flatData);
      send(report.logType->c_str(), items.data(), static_cast<std::uint32_t>(items.size()));
    }
  }
  result.success();
}

}  // namespace trelk_uploader

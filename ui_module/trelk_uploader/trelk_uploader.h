#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "perfwatch/performance.h"
#include "perfwatch/src/observer/data_observer.h"
#include "trelk_uploader/trelk_report.h"
#include "tulo/ui/navigator.h"

namespace tulo {
class BinaryMessenger;
}

namespace trelk_uploader {

// What the report uploader is created with at start-up.
struct TrelkUploaderArgs {
  std::string tuloVersion;        // launch argument `tuloVersion`, read with its default
  std::string engineTuloVersion;  // the same text, through the desktop channel
  std::string appVersion;         // `appVersion`, or "unknown"
  std::optional<std::string> uid;

  bool operator==(const TrelkUploaderArgs&) const = default;
};

// The reporting back end's settings (see trelk_constants.h).
struct TrelkSettings {
  std::string appId;
  std::string appSecret;
  std::string businessId;

  // Read from the environment: id and key empty, business id "tulo_default"
  // when unset.
  static TrelkSettings fromEnvironment();
};

// The report uploader: turns the monitor's upload records into reports and
// hands them to the native reporting plugin on "appMonitor" ("trelkReport",
// not awaited). Its constructor registers it with the data centre and starts
// the plugin's "init" without waiting; records made until "init" is answered
// wait in a process-wide queue (at most kMaxWaiting, the oldest dropped) and
// go out in order once it is. create() builds the module's uploader through
// the installed factory (tests record start-up with it); without one it
// makes a real uploader. UI event loop only.
class TrelkUploader : public perfwatch::BaseUploader {
 public:
  static constexpr std::size_t kMaxWaiting = 1000;
  static constexpr std::int64_t kErrorRepeatIntervalMs = 5000;
  static constexpr char kSdkVersion[] = "2.0.13";
  static constexpr char kLogSource[] = "tulo";

  using ResourceJudger = std::function<int(const std::string& uri)>;
  using Factory = std::function<std::shared_ptr<TrelkUploader>(const TrelkUploaderArgs&)>;

  // An uploader that sends nothing and is registered nowhere (test factories).
  TrelkUploader();
  // Without a messenger the channel uses the engine's.
  TrelkUploader(const TrelkUploaderArgs& args, TrelkSettings settings,
                tulo::BinaryMessenger* messenger = nullptr);
  ~TrelkUploader() override;
  TrelkUploader(const TrelkUploader&) = delete;
  TrelkUploader& operator=(const TrelkUploader&) = delete;

  void upload(const std::shared_ptr<perfwatch::BaseUploadData>& record) override;
  std::vector<perfwatch::DataKind> subscribedUploadDataList() const override;

  bool initialised() const;
  // Added to the common parameters of every report, overwriting.
  void setExtraCommonParams(nlohmann::ordered_json params);
  void setResourceJudger(ResourceJudger judger);

  // The records waiting for "init", oldest first.
  static std::deque<TrelkRecord>& waitingRecords();

  // Creates the module's uploader (replacing an earlier one) and returns it.
  static TrelkUploader& create(const TrelkUploaderArgs& args);
  // The uploader made by the last create(); nullptr before it.
  static TrelkUploader* current();
  // nullptr restores the built-in factory; forgets the current uploader.
  static void setFactory(Factory factory);

 private:
  struct Core;
  static QCoro::Task<> init(std::shared_ptr<Core> core);
  static void trelkUpload(Core& core, TrelkRecord record);

  std::shared_ptr<Core> m_core;
};

// The report uploader's binding: the performance monitor's binding, which
// pushes pointer, frame and lifecycle events into the monitor after (or, for
// the begin of a frame, before) the standard handling.
class TrelkPerformanceTuloBinding : public perfwatch::PerformanceTuloBinding {
 public:
  void dispatchEvent(const perfwatch::PointerEvent& event) override;
  void handleBeginFrame(std::chrono::microseconds timeStamp) override;
  void handleDrawFrame(const std::shared_ptr<const perfwatch::RenderNode>& root) override;
  void handleAppLifecycleStateChanged(perfwatch::AppLifecycleState state) override;
};

// The report uploader's navigator observer, installed by the root view as
// the application's only one: a push goes to the monitor as a push router
// event with a new page (the route's name; an unnamed route: the previous
// route's name + "/_/" + its kind), a pop as a pop router event without page.
// UI event loop only.
class TrelkNavigatorObserver : public tulo::ui::NavigatorObserver {
 public:
  void didPush(const tulo::ui::Route& route, const tulo::ui::Route* previousRoute) override;
  void didPop(const tulo::ui::Route& route, const tulo::ui::Route* previousRoute) override;

  // The single observer, created on first use.
  static TrelkNavigatorObserver& singleInstance();
  // nullptr restores the built-in observer.
  static void setSingleInstance(std::shared_ptr<TrelkNavigatorObserver> observer);
};

}  // namespace trelk_uploader

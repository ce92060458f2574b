#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "perfwatch/performance.h"
#include "tulo/ui/navigator.h"

namespace trelk_uploader {

// What the report uploader is created with at start-up.
struct TrelkUploaderArgs {
  std::string tuloVersion;        // launch argument `tuloVersion`, read with its default
  std::string engineTuloVersion;  // the same text, through the desktop channel
  std::string appVersion;         // `appVersion`, or "unknown"
  std::optional<std::string> uid;

  bool operator==(const TrelkUploaderArgs&) const = default;
};

// The report uploader's front-end: hands monitor records to the native
// reporting plugin on the "appMonitor" channel. Its constructor starts its
// initialisation without being awaited. create() builds it through the
// installed factory; the built-in factory makes an uploader that sends
// nothing. UI event loop only.
class TrelkUploader {
 public:
  virtual ~TrelkUploader() = default;

  using Factory = std::function<std::shared_ptr<TrelkUploader>(const TrelkUploaderArgs&)>;

  // Creates the module's uploader (replacing an earlier one) and returns it.
  static TrelkUploader& create(const TrelkUploaderArgs& args);
  // The uploader made by the last create(); nullptr before it.
  static TrelkUploader* current();
  // nullptr restores the built-in factory; forgets the current uploader.
  static void setFactory(Factory factory);
};

// The report uploader's binding: the application binding combined with the
// performance monitor's frame hooks.
class TrelkPerformanceTuloBinding : public perfwatch::PerformanceTuloBinding {};

// The report uploader's navigator observer, installed by the root view as
// the application's only one. UI event loop only.
class TrelkNavigatorObserver : public tulo::ui::NavigatorObserver {
 public:
  // The single observer, created on first use.
  static TrelkNavigatorObserver& singleInstance();
  // nullptr restores the built-in observer.
  static void setSingleInstance(std::shared_ptr<TrelkNavigatorObserver> observer);
};

}  // namespace trelk_uploader

#pragma once

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorna_video_paly/store/effects/manager/video_user_inherit_options.h"
#include "vorna_video_paly/utils/json_types.h"

// Resolution inheritance: a resolution the user picked for one video of a
// series (or of a folder) is where the later videos of it start. UI event
// loop only.
namespace vorna {

// The three remote switches of the inheritance, read once per process at
// their first use (each on when absent).
class VideoUserInheritCMS {
 public:
  static bool enableInheritInSameDir();
  static bool enableInheritInSeries();
  static bool enableInheritResolution();
};

// The saved choices per inheritance key, kept in the preferences under
// "user-select-options". One instance, created at first use; its creation
// starts loading the stored map (not awaited), so a lookup before the load
// has finished sees only what was loaded or saved so far.
class VideoUserInheritManager {
 public:
  static VideoUserInheritManager& instance();

  // The choice saved for `key`, or none.
  std::optional<VideoUserInheritOptions> getUserSelectOptions(
      const std::optional<std::string>& key) const;
  // Saves `resolution` (when given) under `key` and writes the whole map.
  QCoro::Task<> saveUserSelectOptions(std::string key, std::optional<std::string> resolution);

 private:
  VideoUserInheritManager();
  QCoro::Task<> _fetchUserSelectOptions();
  // Keeps the manager alive while its load runs.
  static QCoro::Task<> load(std::shared_ptr<VideoUserInheritManager> manager);

  std::map<std::string, VideoUserInheritOptions> m_options;
  // Keys in the order they were first stored, which is the order written.
  std::vector<std::string> m_order;
};

// The statistic of an inheritance decision.
class VideoUserInheritStat {
 public:
  // "quality_inherit" with {"c": "quality", "d": "inherit"}, then `values`,
  // then the video manager's statistic parameters; later keys replace
  // earlier ones.
  static void inheritResolution(const JsonMap& values);
};

namespace internal {
// Test seam: the switches are read again at their next use, and the next
// instance() is a fresh manager that loads again.
void resetVideoUserInherit();
}  // namespace internal

}  // namespace vorna

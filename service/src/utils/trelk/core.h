#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "pexa/win/dynamic_library.h"
#include "utils/clock.h"
#include "utils/trelk/tracker.h"

// The binding to the maker's reporting library: its six exports, looked up by
// name when used. The library, when the `reporting_library` setting names one,
// is loaded on creation and never changes; `last_send` has its own mutex.
// `init` and `release` run on the main routine's thread, sends on any thread.
namespace tessel_vuder::utils::trelk {

// A missing export: the system's error code (none when it reports none) and
// its text.
struct SymbolError {
  std::optional<std::uint32_t> code;
  std::string text;
};

class TrelkCore {
 public:
  // A binding with the library the settings name, if it loads.
  static std::shared_ptr<TrelkCore> create();
  // A binding without library.
  static std::shared_ptr<TrelkCore> without_library();
  // A binding with `library` (tests load their own).
  static std::shared_ptr<TrelkCore> with_library(std::optional<pexa::win::DynamicLibrary> library);

  // Initialises the library and gives it the global infos; false when there is
  // no library, no init export, or the init status is not 0.
  bool init();
  // Hands one key/value pair to the library; an error when the export is missing.
  std::expected<void, SymbolError> add_global_info(const std::string& key,
                                                   const std::string& value);
  // Sends one record: true when it went to the library, false without library,
  // an error when a required export is missing.
  std::expected<bool, SymbolError> send(const Record& record);
  // Blocks until 65 seconds have passed since the last send, then lets go.
  void release();

  // The address of `name` in `library`, or the lookup error.
  static std::expected<void*, SymbolError> find_symbol(const pexa::win::DynamicLibrary& library,
                                                       const char* name);

  bool has_library() const { return library_.has_value(); }

 private:
  explicit TrelkCore(std::optional<pexa::win::DynamicLibrary> library);

  const std::optional<pexa::win::DynamicLibrary> library_;
  std::mutex last_send_mutex_;
  std::optional<clock::SteadyTime> last_send_;
};

inline constexpr const char* kAppId = "pexa-cloud-disk-pc";
inline constexpr const char* kLogFolderName = "tessel_vuder_logs";
inline constexpr const char* kLogType = "jssdkidx";
// The business id given to the library as "w_bid".
inline constexpr const char* kBusinessId = "t7vudr2k-q4mx8n3c";
inline constexpr const char* kBusinessIdKey = "w_bid";
inline constexpr const char* kUrlKey = "w_url";
inline constexpr std::chrono::seconds kReleaseWait{65};

}  // namespace tessel_vuder::utils::trelk

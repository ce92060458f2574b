/*
 * Talks to a reporting library loaded at run time and resolves each export by name at the moment
 * of use, so a missing export fails only the call that needs it. `init` registers the app and, on
 * status 0, hands over two global infos. `send` creates a JSON log handle, fills it, sends it,
 * destroys it and stamps the time, and `release` uses that stamp to decide how long to wait. With
 * no library loaded the object is still usable: `init` and `send` return false and
 * `add_global_info` does nothing.
 */
#include "utils/trelk/core.h"

#include <filesystem>

#include "pexa/reporting/hobar_dunla_core.h"
#include "utils/console.h"
#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/path_biz.h"
#include "utils/settings.h"
#include "utils/sorn.h"
#include "utils/win_error.h"

namespace tessel_vuder::utils::trelk {
namespace {

namespace fs = std::filesystem;
namespace rep = pexa::reporting;
constexpr auto kTarget = log_targets::kTrelkCore;

// {"k":"v","k2":"v2"}
std::string record_one_line(const Record& record) {
  // Pairs come out in key order because `Record` is a `std::map`; an empty record gives `{}`.
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : record) {
    if (!first) out += ",";
    first = false;
    out += debug_str(key) + ":" + debug_str(value);
  }
  return out + "}";
}

// {
//     "k": "v",
// }
std::string record_multiline(const Record& record) {
  // The last pair ends in a comma too, so this text is for reading in the log and is not strict
  // JSON.
  std::string out = "{\n";
  for (const auto& [key, value] : record)
    out += "    " + debug_str(key) + ": " + debug_str(value) + ",\n";
  return out + "}";
}

// The folder handed to the library, which writes there with the rights of
// the service: a private folder of the running account, never one that
// another account made or can write, nor the shared temporary folder itself.
// Empty when none can be had: the library then has no folder to write in.
fs::path reporting_log_folder() {
  return path_biz::get_private_dir(kLogFolderName);
}

// Gives the raw address the type `Fn*`. Nothing checks the cast, so `Fn` has to match the export's
// real signature.
template <typename Fn>
std::expected<Fn*, SymbolError> find(const pexa::win::DynamicLibrary& library, const char* name) {
  auto address = TrelkCore::find_symbol(library, name);
  if (!address) return std::unexpected(address.error());
  return reinterpret_cast<Fn*>(*address);
}

}  // namespace

TrelkCore::TrelkCore(std::optional<pexa::win::DynamicLibrary> library)
    : library_(std::move(library)) {
  log::info(kTarget, "[trelkCore] new instance");
}

std::shared_ptr<TrelkCore> TrelkCore::create() {
  const std::string& name = settings::get().reporting_library;
  std::optional<pexa::win::DynamicLibrary> library;
  if (!name.empty()) {
    auto loaded = pexa::win::DynamicLibrary::LoadByName(name);
    if (loaded) {
      library.emplace(std::move(*loaded));
    } else {
      // A failed load is only logged: `library` stays empty and the binding is still built, so
      // callers get a usable object either way.
      log::error(kTarget, "[trelkCore] load library {} error={}: {}", debug_str(name),
                 win_error_text(loaded.error()), pexa::win::LastLoaderError());
    }
  }
  return with_library(std::move(library));
}

std::shared_ptr<TrelkCore> TrelkCore::without_library() {
  return with_library(std::nullopt);
}

std::shared_ptr<TrelkCore> TrelkCore::with_library(
    std::optional<pexa::win::DynamicLibrary> library) {
  // `std::make_shared` cannot reach the private constructor, hence the plain `new`.
  return std::shared_ptr<TrelkCore>(new TrelkCore(std::move(library)));
}

std::expected<void*, SymbolError> TrelkCore::find_symbol(const pexa::win::DynamicLibrary& library,
                                                         const char* name) {
  void* address = library.Symbol(name);
  if (address) return address;
  // Read straight after the failed lookup, since later system calls may overwrite the thread's
  // last error. A code of 0 leaves `error.code` empty.
  const pexa::win::WinError code = pexa::win::GetLastError();
  SymbolError error;
  if (code != 0) error.code = code;
  error.text = code != 0 ? win_error_text(code) : std::string("symbol not found");
  return std::unexpected(std::move(error));
}

bool TrelkCore::init() {
  const fs::path folder = reporting_log_folder();
  const std::string device_id = sorn::get_mirod();
  bool result = false;
  if (!library_) {
    log::error(kTarget, "error when load trelk dll");
  } else if (auto init_fn = find<rep::DunlaReporterInitFn>(*library_, "DunlaReporter_Init");
             !init_fn) {
    log::error(kTarget, "error when init trelk dll");
    console::print_line("error when init trelk dll init!!!!!");
  } else {
    const std::string& key = settings::get().reporting_key;
    const std::int32_t status =
        (*init_fn)(kAppId, key.c_str(), device_id.c_str(), folder.c_str(), 0, 1);
    const std::string line = "[trelk] reporter_init result " + std::to_string(status);
    console::print_line(line);
    log::info(kTarget, "{}", line);
    result = status == 0;
  }
  console::print_line("[trelk] init succ??? " + std::string(debug_bool(result)));
  // The infos go in only after a successful init. Their results are discarded, so a missing add
  // export is logged but `init` still returns true.
  if (result) {
    (void)add_global_info(kBusinessIdKey, kBusinessId);
    (void)add_global_info(kUrlKey, "https://" + settings::get().update_host + "/tessel_vuder");
  }
  return result;
}

std::expected<void, SymbolError> TrelkCore::add_global_info(const std::string& key,
                                                            const std::string& value) {
  // Having no library counts as success here, whereas `send` answers false for it.
  if (!library_) return {};
  auto fn = find<rep::DunlaReporterAddGlobalInfoFn>(*library_, "DunlaReporter_AddGlobalInfo");
  if (!fn) {
    log::error(kTarget, "[trelkCore] add_global_info error={}", fn.error().text);
    return std::unexpected(fn.error());
  }
  (*fn)(key.c_str(), value.c_str());
  return {};
}

std::expected<bool, SymbolError> TrelkCore::send(const Record& record) {
  if (!library_) {
    log::error(kTarget, "[trelkCore] 实例未初始化，无法发送！ data: {}", record_one_line(record));
    return false;
  }
  auto create_fn = find<rep::JsonLogCreateFn>(*library_, "JSONLog_Create");
  if (!create_fn) return std::unexpected(create_fn.error());
  void* handle = (*create_fn)(kLogType);
  log::info(kTarget, "[trelkCore] >> send! json_created? true data: {}", record_multiline(record));

  for (const auto& [key, value] : record) {
    // Empty values are left out of the JSON log, although the log line above still shows them.
    if (value.empty()) continue;
    auto put_fn = find<rep::JsonLogPutFn>(*library_, "JSONLog_Put");
    if (!put_fn) {
      log::error(kTarget, "[trelkCore] json_put error={}", put_fn.error().text);
      // Without the put export the pair is dropped, and the record still goes out.
      continue;
    }
    (*put_fn)(handle, key.c_str(), value.c_str());
  }

  auto send_fn = find<rep::JsonLogSendRightNowFn>(*library_, "JSONLog_SendRightNow");
  if (!send_fn) return std::unexpected(send_fn.error());
  (*send_fn)(handle);

  if (auto destroy_fn = find<rep::JsonLogDestroyFn>(*library_, "JSONLog_Destroy"); destroy_fn) {
    (*destroy_fn)(handle);
  } else {
    log::error(kTarget, "[trelkCore] destroy fail!! error={}", destroy_fn.error().text);
  }
  log::debug(kTarget, "[trelkCore] destroy json！");
  // Reached only when the create and send exports were found; a missing destroy export does not
  // stop the stamp.
  std::lock_guard lock(last_send_mutex_);
  last_send_ = clock::steady_now();
  return true;
}

void TrelkCore::release() {
  std::optional<clock::SteadyTime> last;
  {
    // The stamp is copied and the lock dropped before the sleep, so a `send` on another thread is
    // not held up. A send made during the wait does not lengthen it.
    std::lock_guard lock(last_send_mutex_);
    last = last_send_;
  }
  if (last) {
    // Elapsed time is cut to whole seconds, so the wait rounds up: 10.9 s after the send counts as
    // 10, leaving 55 s. If nothing was sent there is no wait.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(clock::steady_now() - *last);
    if (elapsed < kReleaseWait) {
      const auto left = kReleaseWait - elapsed;
      console::print_line("等待 " + std::to_string(left.count()) + "秒后,释放 trelk, ");
      clock::sleep_for(left);
    }
  }
  console::print_line("app.trelk set inst=None ???? ");
}

}  // namespace tessel_vuder::utils::trelk

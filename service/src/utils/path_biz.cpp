#include "utils/path_biz.h"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "utils/console.h"
#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/path_biz/folder_way.h"
#include "utils/path_biz/fresh_folders.h"

namespace tessel_vuder::utils::path_biz {
namespace fs = std::filesystem;
namespace {

constexpr auto kTarget = log_targets::kPathBiz;

// A folder is refused (with no private folder left: `used` empty) or
// replaced by `used`: one warning line per refused folder and process once a
// logger can take it, as every file operation asks for the folder again.
// Without a logger no log file exists, so a refusal that leaves no folder at
// all goes to standard error instead, once per folder and process, so that
// the run's end has its reason.
void report_fallback(std::string_view caller, const fs::path& refused, const std::string& reason,
                     const fs::path& used) {
  static std::mutex mutex;
  static std::set<std::pair<std::string, fs::path>> reported;
  static std::set<std::pair<std::string, fs::path>> printed;
  const bool logged = log::enabled(log::Level::Warn);
  if (!logged && !used.empty()) return;
  {
    std::lock_guard lock(mutex);
    if (!(logged ? reported : printed).emplace(caller, refused).second) return;
  }
  if (!used.empty()) {
    log::warn(kTarget, "[{}] {} cannot be used ({}), using {}", caller, debug_path(refused), reason,
              debug_path(used));
    return;
  }
  const std::string line =
      fmt::format("[{}] {} cannot be used ({}), and no private folder can be made", caller,
                  debug_path(refused), reason);
  if (logged)
    log::warn(kTarget, "{}", line);
  else
    console::print_err(line + "\n");
}

// A folder of fixed name in the resolved temporary folder `base`, made when
// missing: the folder, or why it is refused.
struct Tried {
  fs::path folder;
  std::optional<std::string> refused;
};

Tried shared_name(const fs::path& base, const PrivateFolder& kind) {
  const fs::path dir = base / kind.name;
  return {dir, claim_folder(dir, kind.with_logs)};
}

Tried account_name(const fs::path& base, const PrivateFolder& kind) {
  const fs::path dir = base / own_name(kind.name);
  return {dir, claim_folder(dir, kind.with_logs)};
}

// The folders of fixed name a private folder may be, in the order they are
// tried; when both are refused, a fresh folder of a name nobody can guess,
// never the shared temporary folder itself, which every account may write.
constexpr Tried (*kFolderCandidates[])(const fs::path& base, const PrivateFolder& kind) = {
    shared_name,   // "<name>"
    account_name,  // "<name>-<euid>"
};

// The system temporary folder, its way resolved, joined with the first
// candidate that passes, else a fresh folder; the empty path when none can
// be had. Every refused folder is reported with what is used instead.
fs::path private_folder(const PrivateFolder& kind) {
  const auto way = resolve_the_way(system_temp_dir());
  if (!way) {
    report_fallback(kind.caller, way.error().folder, way.error().reason, fs::path());
    return fs::path();
  }
  std::vector<Tried> refused;
  std::optional<fs::path> used;
  for (const auto candidate : kFolderCandidates) {
    Tried named = candidate(*way, kind);
    if (!named.refused) {
      used = named.folder;
      break;
    }
    refused.push_back(std::move(named));
  }
  if (!used) used = fresh_private_folder(*way, kind);
  for (const auto& named : refused)
    report_fallback(kind.caller, named.folder, *named.refused, used.value_or(fs::path()));
  return used.value_or(fs::path());
}

}  // namespace

fs::path system_temp_dir() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  if (!ec) return p;
  // The platform check refused the folder (not a folder, missing): the setting
  // is taken as it is, as the account's temporary folder would be.
  const char* env = std::getenv("TMPDIR");
  return env && *env ? fs::path(env) : fs::path("/tmp");
}

fs::path fallback_tmp_dir() {
  return system_temp_dir() / own_name(kTmpFolderName);
}

fs::path get_tmp_dir() {
  return private_folder(kTmpFolder);
}

fs::path get_private_dir(std::string_view name) {
  return private_folder({name, false, "get_private_dir"});
}

fs::path get_tmp_path(std::string_view name) {
  const fs::path dir = get_tmp_dir();
  return dir.empty() ? dir : dir / name;
}

fs::path get_log_path(std::string_view name) {
  const fs::path tmp = get_tmp_dir();
  if (tmp.empty()) return tmp;
  fs::path dir = tmp / kLogFolderName;
  if (!path_exists(dir) && !create_folders(dir)) dir = tmp;
  // The private folder's own log folder was checked with it; one made just
  // now is checked as well.
  if (dir != tmp && unsafe_folder_reason(dir)) dir = tmp;
  return dir / name;
}

}  // namespace tessel_vuder::utils::path_biz

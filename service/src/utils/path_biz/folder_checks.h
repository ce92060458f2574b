#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The checks every one of the program's private folders passes, and how such
// a folder is made. Synchronous, stateless, any thread.
namespace tessel_vuder::utils::path_biz {

// The account's temporary folder on the platform this program was made for is
// private to the account; /tmp is not, so the folders made here are 0700.
inline constexpr mode_t kFolderMode = 0700;

inline constexpr std::string_view kTmpFolderName = "tessel_vuder_tmp";
inline constexpr std::string_view kLogFolderName = "logs";

// One kind of the program's private folders under the system temporary folder.
struct PrivateFolder {
  std::string_view name;
  bool with_logs;           // its "logs", when present, has to pass the checks too
  std::string_view caller;  // names the warning lines
};

// The program's own folder: packages, partial downloads and, in its "logs",
// the log files and the restart flag.
inline constexpr PrivateFolder kTmpFolder{kTmpFolderName, true, "get_tmp_dir"};

// Whether anything (a link included) is at `p`.
bool path_exists(const std::filesystem::path& p);

// Creates `p` with every missing parent, each with mode 0700; whether `p` is
// a folder afterwards.
bool create_folders(const std::filesystem::path& p);

// "<name>-<euid>": the name used when `name` belongs to someone else or is
// not private.
std::string own_name(std::string_view name);

// Why `p` cannot serve as one of the program's folders, or nothing when it
// can: a real folder (not a link), owned by the running account, that neither
// group nor others may write. Another account that made the folder first on a
// shared temporary folder could otherwise read the packages and the logs, or
// plant links in them.
std::optional<std::string> unsafe_folder_reason(const std::filesystem::path& p);

// Why `dir` (and its "logs" when `with_logs` and present) cannot be used, or
// nothing when it can.
std::optional<std::string> checked_folder_reason(const std::filesystem::path& dir, bool with_logs);

// The folder `dir` made when missing, or the reason it cannot be used.
std::optional<std::string> claim_folder(const std::filesystem::path& dir, bool with_logs);

}  // namespace tessel_vuder::utils::path_biz

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The program's working folders under the system temporary folder, and the
// clean-up of old installer packages in it. Synchronous, stateless, any thread.
namespace tessel_vuder::utils::path_biz {

inline constexpr std::string_view kTmpFolderName = "tessel_vuder_tmp";
inline constexpr std::string_view kLogFolderName = "logs";
inline constexpr std::string_view kPackagePrefix = "PexaCloudDrive";
inline constexpr std::string_view kPackageExtension = "exe";

// The system temporary folder of the running account: $TMPDIR, else /tmp.
std::filesystem::path system_temp_dir();

// system_temp_dir() / "tessel_vuder_tmp-<euid>", as written: the name used
// when the shared folder belongs to someone else or is not private.
std::filesystem::path fallback_tmp_dir();

// The system temporary folder with every link on the way resolved, so that
// no later path follows a link again (walked from the root one name at a
// time: each folder on the way owned by root or the running account and,
// unless sticky, not writable by group or others; each link owned by root or
// the running account, in such a folder; at most 40 links; missing folders
// made 0700), joined with "tessel_vuder_tmp" (created 0700 when missing) when
// it and its "logs", if present, are real folders of the running account that
// group and others cannot write; else "tessel_vuder_tmp-<euid>" beside it
// under the same rules; else a fresh folder "tessel_vuder_tmp-<euid>-XXXXXX":
// the first in name order of those the account's processes made, shared with
// the live processes that work in it as the folders of fixed names are, else
// one made with an unpredictable name (mode 0700, checked after its
// creation), held with a shared lock and the same one for the rest of the
// process while it passes the checks; with one warning line per refused
// folder and process. The empty path when no private folder can be had: the
// program never works in a folder that another account may write, nor under
// a folder or link on the way to the system temporary folder that fails the
// rules above (another account could move the checked folder away and put
// its own in its place); every file operation on the empty path fails.
// Without a logger, why no folder could be had goes to standard error, once
// per folder and process.
std::filesystem::path get_tmp_dir();

// A private folder `name` for a use of its own, under the rules of
// get_tmp_dir() (without its "logs"): the resolved system temporary folder /
// name, created 0700 when missing, while it is a real folder of the running
// account that group and others cannot write; else "<name>-<euid>"; else a
// fresh "<name>-<euid>-XXXXXX"; the empty path when no private folder can be
// had.
// Each refused folder is one warning line "[get_private_dir] ...".
std::filesystem::path get_private_dir(std::string_view name);

// get_tmp_dir() / name; empty when get_tmp_dir() is.
std::filesystem::path get_tmp_path(std::string_view name);

// The path of `name` in the log folder (get_tmp_dir() / "logs", created 0700
// when missing, else get_tmp_dir() itself), in its native form (file names
// need not be valid text); empty when get_tmp_dir() is.
std::filesystem::path get_log_path(std::string_view name);

// Why the open file `fd` may not be used as a package or a partial download,
// or nothing when it may: a regular file of the running account with one link
// that neither group nor others may write. Checked on the descriptor, so the
// answer is about the file that is read and run, whatever its name names.
std::optional<std::string> unsafe_file_reason(int fd);

// Outcome of one clean-up.
struct RemoveFilesRes {
  bool listing_ok = false;
  std::vector<std::string> removed;  // file names, each in quoted form
  std::vector<std::string> failed;   // quoted file names and listing failures
};

// "(" + listing_ok + ", " + removed + ", " + failed + ")".
std::string debug_form(const RemoveFilesRes& res);

// Removes the installer packages and the partial downloads of packages
// ("PexaCloudDrive*.exe" and "PexaCloudDrive*.exe.tmp", regular files, links
// followed) directly in the temporary folder, sparing `exclude`. An entry
// that cannot be read or whose type cannot be read is reported in `failed`
// and the clean-up goes on with the next one.
// The other fresh temporary folders of the account in which no live process
// works (their exclusive lock is had) lose their packages and partial
// downloads too, and go when nothing else is left in them.
RemoveFilesRes remove_files_with_suffix(const std::optional<std::string>& exclude);

// At the end of the process: its fresh folders go when they hold nothing (an
// empty "logs" aside) and no other live process works in them, and their
// locks are let go, so that a later process of the account may take them
// over. Later calls may make new ones.
void remove_empty_fresh_folders();

}  // namespace tessel_vuder::utils::path_biz

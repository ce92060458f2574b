/*
 * Finds or creates the root folder for state, and sub-folders below it. The root is the one named
 * by an environment variable, or else a fixed name below a per-user default; only the default is
 * checked for owner and mode. Both public functions set the last-error value to match their
 * result.
 */
#include "pexa/win/state_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace pexa::win {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultFolderName = "pexa-standin";

const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// The first variable set and not empty wins: with only HOME=/home/u the root becomes
// /home/u/.config/pexa-standin.
fs::path DefaultParent() {
  if (const char* runtime = NonEmptyEnv("XDG_RUNTIME_DIR")) return runtime;
  if (const char* config = NonEmptyEnv("XDG_CONFIG_HOME")) return config;
  if (const char* home = NonEmptyEnv("HOME")) return fs::path(home) / ".config";
  return fs::temp_directory_path();
}

// Creates `dir` and its missing parents, each new one with mode 0700.
WinError MakeFolders(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? error::kSuccess : error::kPathNotFound;
  }
  if (errno != ENOENT) return WinErrorFromErrno(errno);
  // The recursion ends at a folder that exists or at a path that is its own parent, such as "/".
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (WinError e = MakeFolders(dir.parent_path())) return e;
  }
  // EEXIST means something else made it since the stat, which is as good.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return WinErrorFromErrno(errno);
  return error::kSuccess;
}

// The default folder is shared by nothing but this user: refuse one owned by
// someone else and close one whose mode lets others in.
WinError CheckPrivate(const fs::path& dir) {
  struct stat st {};
  // lstat does not follow a link, so one put in the folder's place fails the S_ISDIR test.
  if (::lstat(dir.c_str(), &st) != 0) return WinErrorFromErrno(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return error::kAccessDenied;
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return WinErrorFromErrno(errno);
  }
  return error::kSuccess;
}

std::expected<fs::path, WinError> Fail(WinError code) {
  SetLastError(code);
  return std::unexpected(code);
}

}  // namespace

std::expected<fs::path, WinError> StandinRoot() {
  fs::path root;
  bool isDefault = false;
  if (const char* chosen = NonEmptyEnv(kStandinRootEnv)) {
    // A relative choice is resolved against the current directory at each call.
    root = fs::absolute(chosen);
  } else {
    root = DefaultParent() / kDefaultFolderName;
    isDefault = true;
  }
  if (WinError e = MakeFolders(root)) return Fail(e);
  if (isDefault) {
    if (WinError e = CheckPrivate(root)) return Fail(e);
  }
  SetLastError(error::kSuccess);
  return root;
}

std::expected<fs::path, WinError> StandinSubfolder(std::string_view name) {
  auto root = StandinRoot();
  if (!root) return root;
  fs::path dir = *root / std::string(name);
  if (WinError e = MakeFolders(dir)) return Fail(e);
  SetLastError(error::kSuccess);
  return dir;
}

}  // namespace pexa::win

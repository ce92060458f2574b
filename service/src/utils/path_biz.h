#pragma once

#include <filesystem>
#include <string_view>

#include "utils/path_biz/folder_checks.h"

// The program's working folders under the system temporary folder and the
// paths in them. Synchronous, any thread. The parts: the way to the
// temporary folder (path_biz/folder_way.h), the checks of a private folder
// (path_biz/folder_checks.h), the fresh folders and their locks
// (path_biz/fresh_folders.h), the packages (path_biz/package_files.h).
namespace tessel_vuder::utils::path_biz {

// The system temporary folder of the running account: $TMPDIR, else /tmp.
std::filesystem::path system_temp_dir();

// system_temp_dir() / "tessel_vuder_tmp-<euid>", as written: the name used
// when the shared folder belongs to someone else or is not private.
std::filesystem::path fallback_tmp_dir();

// The system temporary folder, its way resolved (resolve_the_way()), joined
// with the first of these that passes the checks of a private folder
// (kFolderCandidates in the source): "tessel_vuder_tmp" (made 0700 when
// missing; it and its "logs", if present, real folders of the running account
// that group and others cannot write); "tessel_vuder_tmp-<euid>" under the
// same rules; a fresh folder "tessel_vuder_tmp-<euid>-XXXXXX"
// (fresh_private_folder()). One warning line per refused folder and process.
// The empty path when no private folder can be had: the program never works
// in a folder that another account may write, nor under a way that is
// refused; every file operation on the empty path fails. Without a logger,
// why no folder could be had goes to standard error, once per folder and
// process.
std::filesystem::path get_tmp_dir();

// A private folder `name` for a use of its own, under the rules of
// get_tmp_dir() (without its "logs"): name, "<name>-<euid>", a fresh
// "<name>-<euid>-XXXXXX"; the empty path when no private folder can be had.
// Each refused folder is one warning line "[get_private_dir] ...".
std::filesystem::path get_private_dir(std::string_view name);

// get_tmp_dir() / name; empty when get_tmp_dir() is.
std::filesystem::path get_tmp_path(std::string_view name);

// The path of `name` in the log folder (get_tmp_dir() / "logs", created 0700
// when missing, else get_tmp_dir() itself), in its native form (file names
// need not be valid text); empty when get_tmp_dir() is.
std::filesystem::path get_log_path(std::string_view name);

}  // namespace tessel_vuder::utils::path_biz

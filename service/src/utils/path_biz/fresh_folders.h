#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "utils/path_biz/folder_checks.h"

// The program's fresh folders ("<name>-<euid>-XXXXXX"): made with a name
// nobody can guess when both fixed names are taken, shared like the folders
// of fixed names by the live processes of the account that work in them. Each
// such process holds a shared lock on the open folder for as long as it lives;
// the exclusive lock is taken only to clear a folder or remove it, so a
// process clears or removes only a folder that no live process holds. The
// process's own fresh folders are kept in one registry; any thread.
namespace tessel_vuder::utils::path_biz {

// A fresh folder and its open descriptor, locked.
struct FreshFolder {
  std::filesystem::path path;
  int fd = -1;
};

// Hands `use` each fresh folder of `kind` in `base` other than `in_use` that
// passes the checks of the program's folders, locked with `lock` (LOCK_SH to
// work in it, LOCK_EX to clear or remove it; folders another process holds
// against it are left out), in name order, one at a time: `use` owns the open
// folder (it closes or keeps it) and answers whether to go on. One folder is
// open at a time, however many there are.
void for_each_fresh_folder(const std::filesystem::path& base, const PrivateFolder& kind,
                           const std::filesystem::path& in_use, int lock,
                           const std::function<bool(const FreshFolder&)>& use);

// Removes `dir`'s "logs" and then `dir` itself (open as `fd`), each only when
// it is empty.
void remove_when_empty(int fd, const std::filesystem::path& dir);

// The fresh folder of `kind` in `base` for this process, held until the
// process ends or it stops passing the checks: the first earlier fresh folder
// in name order, whether a live process works in it or its process has ended,
// else one made now (mode 0700 from its creation); made again when it no
// longer passes the checks; none when no folder can be had.
std::optional<std::filesystem::path> fresh_private_folder(const std::filesystem::path& base,
                                                          const PrivateFolder& kind);

// At the end of the process: its fresh folders go when they hold nothing (an
// empty "logs" aside) and no other live process works in them, and their
// locks are let go, so that a later process of the account may take them
// over. Later calls may make new ones.
void remove_empty_fresh_folders();

}  // namespace tessel_vuder::utils::path_biz

#pragma once

#include <qcoro/qcorotask.h>

#include <string>

// Cleaning of the video player's cache folders: entries older than the
// configured minutes go when the player window closes. Never fails to its
// caller. UI event loop only.
namespace vorna {

// Cleans the player's default cache folder, then the video cache folder.
QCoro::Task<> cleanCaspenCache();

// Deletes what is older than "caspen_cache_force_clean_min" minutes (5 when
// absent) under `folder`, which must be one of the two cache folders the
// application path derived: anything else (empty, relative, the root, another
// folder, a symbolic link) is refused with a console line. Files and links
// older than the limit go, links as links (their targets are never entered);
// a folder goes when it is older than the limit and empty once its entries
// are handled. A vanished entry is skipped; any other failure ends the
// cleaning of the folder.
QCoro::Task<> cleanCaspenCacheDir(std::string folder);

}  // namespace vorna

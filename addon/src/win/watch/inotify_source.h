#pragma once

// The directory handle of a watch loop over inotify, bound to the I/O
// service: a ChangeSource over pexa::win::DirectoryChangeHandle whose
// descriptor is waited on by the service's loop.
//
// Opened on a worker; driven on the I/O service's thread; the module-wide
// functions below from any thread, as each says.

#include <cstdint>
#include <memory>
#include <string>

#include "kit/io_service.h"
#include "watch/dir_change_reader.h"

namespace mardel {

// A directory handle over inotify, bound to `io` (ChangeSource). `filter`,
// when not 0, is the filter of every read of the source. `watch`, when not
// 0, names the watch whose loop opens it (both loops of a watch pass the
// same): at the watch limit only the other loop's handle gives its root a
// watch.
std::shared_ptr<ChangeSource> OpenInotifySource(const std::string& root, kit::IoService& io,
                                                std::uint32_t& error, std::uint32_t filter = 0,
                                                std::uintptr_t watch = 0);

// Test hook: the next read of every open source of this process ends as if
// the kernel's queue overflowed.
void InjectOverflowIntoOpenSources();

// At the environment's end, once the I/O service's loop and every worker have
// stopped and before the service is freed: every source still open (held by
// a task that will never run again) closes its handle and lets go of its
// descriptors (the inotify instance, its timers and its epoll, and the
// service's copy). A source let go of so does nothing more.
void ReleaseOpenSources();

}  // namespace mardel

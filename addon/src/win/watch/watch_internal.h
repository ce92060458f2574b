#pragma once

// What the parts of the folder watch share among themselves (watch_core.cpp,
// watch_root.cpp, watch_loop.cpp, watch_classify.cpp); not for other code.
//
// Any thread, as the watch's members say.

#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "kit/async_scope.h"
#include "kit/executor.h"
#include "watch/watch_core.h"

namespace mardel::internal {

// The root joined with a relative name, as std::filesystem::path's "/" joins
// them, without parsing either: a record's path is made per record.
std::string JoinRoot(const std::string& root, const std::string& rel);
std::vector<std::string> Components(const std::string& rel);
std::vector<std::wstring> WideComponents(const std::string& rel);
std::vector<std::wregex> Compile(const std::vector<std::wstring>& patterns);

// One raw change record of a read: its action and the name relative to the
// root.
struct RawRecord {
  std::uint32_t action;
  std::string name;
};

// A failure of the pass carrying a Windows code.
struct PassError {
  std::uint32_t code;
};

// The error record of a system code (none for 0), with its line on standard
// error.
void ReportLastError(WatchCore& watch, std::uint32_t code);

// The folder records of a batch that the walk of an enclosing record covers.
std::vector<bool> WalkedByEnclosing(WatchCore& watch, const std::vector<RawRecord>& records,
                                    int loop);
// Classifies a batch's records; what waits runs in `waiting`.
void ClassifyRecords(const std::shared_ptr<WatchCore>& watch, std::vector<RawRecord>& records,
                     int loop, const std::vector<bool>& covered, kit::AsyncScope& waiting);

// The ready notice, and the release of a loop that waits for it.
kit::task<void> DeliverReadyNotice(std::shared_ptr<WatchCore> watch);
// Waits for the other loop's ready notice, for a handle opened in
// `generation` of the root's life.
kit::task<void> WaitForReadyNotice(std::shared_ptr<WatchCore> watch, std::uint64_t generation);
// Looks for a missing root at the poll's pace until it is back.
kit::task<void> LookForRoot(std::weak_ptr<WatchCore> weak);

}  // namespace mardel::internal

// The watch loop: a handle opened on the root, its reads, their batches
// and flushes, and the recovery from a failed pass.

#include "watch/watch_core.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/async_scope.h"
#include "kit/cancellation.h"
#include "pexa/win/change_record_kinds.h"
#include "pexa/win/directory_changes.h"
#include "pexa/win/last_error.h"
#include "util/console.h"
#include "watch/watch_internal.h"

namespace mardel {

namespace {

using namespace std::chrono_literals;
namespace win = pexa::win;
using namespace internal;

constexpr std::uint32_t kBufferSize = 0x100000;
constexpr std::uint32_t kFilters[2] = {0x11D, 0x2};

pexa::win::FolderIdentity ToIdentity(std::pair<std::uint64_t, std::uint64_t> identity) {
  return {identity.first, identity.second};
}

// The testing module's holds of a loop at a point of its pass
// (HoldWatchLoop): each holds once, in the open of a named pipe, until the
// script opens it for writing.
struct TestHold {
  int loop;
  std::string point;
  std::string gate;
};
std::mutex g_holdMutex;
std::vector<TestHold> g_holds;  // guarded
std::atomic<int> g_held{0};

void WatchTestHold(int loop, std::string_view point) {
  std::string gate;
  {
    std::lock_guard lock(g_holdMutex);
    const auto hold = std::find_if(g_holds.begin(), g_holds.end(), [&](const TestHold& h) {
      return h.loop == loop && h.point == point;
    });
    if (hold == g_holds.end()) return;
    gate = std::move(hold->gate);
    g_holds.erase(hold);
  }
  g_held.fetch_add(1);
  const int fd = ::open(gate.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  g_held.fetch_sub(1);
}

struct LoopState {
  std::shared_ptr<ChangeSource> handle;
  bool opened = false;  // an open was tried
  bool failed = false;
  int failures = 0;
  bool newHandle = false;
  std::uint64_t openedAt = 0;  // the generation of the root's life of the last open
};

void CloseHandle(WatchCore& watch, LoopState& s, int loop) {
  if (!s.handle) return;
  s.handle->Close();
  s.handle.reset();
  watch.life.HandleClosed(loop);
  // Before the count drops: the loop that opens next as the only one waits
  // for the next ready notice, never for one already delivered.
  watch.readyDelivered.Reset();
  watch.openHandles.fetch_sub(1);
}

// 0, or the Windows code of the failure to tie the handle to the port.
kit::task<std::uint32_t> BindOnIo(std::shared_ptr<ChangeSource> source, kit::IoService* io,
                                  kit::StaticThreadPool* pool) {
  co_await io->ScheduleAfter(std::chrono::steady_clock::duration::zero());
  const std::uint32_t error = source->Bind();
  co_await pool->Schedule();
  co_return error;
}

// The batches of raw changes one pass has read, numbered in reading order. A
// batch's record tasks finish in any order, and a batch may finish before the
// one read before it: a flush runs only when the batches finished so far form
// an unbroken run from the first, so once it has run every event of those
// batches has been delivered (an event of an earlier batch never waits behind
// a later batch's sentinel, nor for a later, unrelated change).
class BatchOrder {
 public:
  std::uint64_t Next() { return read_++; }

  // Marks `batch` finished; whether the unbroken run grew, i.e. whether this
  // batch has to flush.
  bool Finish(std::uint64_t batch) {
    std::lock_guard lock(mutex_);
    finished_.insert(batch);
    bool grew = false;
    while (finished_.erase(done_) != 0) {
      ++done_;
      grew = true;
    }
    return grew;
  }

 private:
  std::uint64_t read_ = 0;  // the loop's coroutine only
  std::mutex mutex_;
  std::uint64_t done_ = 0;  // every batch before this one has finished
  std::set<std::uint64_t> finished_;
};

// Classifies one batch's records, then, once every one of them has queued its
// events, runs the flush (see BatchOrder).
kit::task<void> RunBatch(std::shared_ptr<WatchCore> watch, std::vector<RawRecord> records, int loop,
                         std::shared_ptr<BatchOrder> order, std::uint64_t batch) {
  kit::AsyncScope recordTasks;
  watch->GetRegex();
  const std::vector<bool> covered = WalkedByEnclosing(*watch, records, loop);
  ClassifyRecords(watch, records, loop, covered, recordTasks);
  co_await recordTasks.Join();
  if (order->Finish(batch)) co_await watch->FlushWatchEvents();
}

// Reads the raw records of the read and starts their batch.
void StartRecordTasks(const std::shared_ptr<WatchCore>& watch, const ReadDirChangeOperation& op,
                      std::int32_t bytes, int loop, const std::shared_ptr<BatchOrder>& order,
                      kit::AsyncScope& scope) {
  const std::byte* buffer = op.Buffer();
  std::vector<RawRecord> records;
  for (std::uint32_t off = 0; off + 12 <= static_cast<std::uint32_t>(bytes);) {
    if (watch->life.Missing()) break;
    std::uint32_t head[3];
    std::memcpy(head, buffer + off, sizeof head);
    std::u16string name(head[2] / 2, u'\0');
    std::memcpy(name.data(), buffer + off + 12, head[2]);
    records.push_back({head[1], win::RecordTextToName(name)});
    if (head[0] == 0) break;
    off += head[0];
  }
  scope.Spawn(RunBatch(watch, std::move(records), loop, order, order->Next()),
              watch->runtime.pool->GetExecutor());
}

// One pass; a PassError or another exception escapes it.
kit::task<void> Pass(std::shared_ptr<WatchCore> watch, int loop, LoopState& s,
                     std::shared_ptr<kit::AsyncScope> scope) {
  s.newHandle = false;
  if (!s.handle) {
    s.opened = true;
    WatchTestHold(loop, "open");
    s.openedAt = watch->life.BeginOpen(loop);
    const auto start = std::chrono::steady_clock::now();
    std::uint32_t error = 0;
    auto handle = watch->OpenRoot(error, kFilters[loop]);
    const auto ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count());
    if (handle) {
      watch->Report("CreateFileW(WatchLoop)", ms, 0, "");
      s.failed = false;
      s.failures = 0;
      auto bind = BindOnIo(handle, watch->runtime.io, watch->runtime.pool);
      const std::uint32_t bindError = co_await std::move(bind);
      if (bindError == win::error::kTooManyOpenFiles) {
        // Out of descriptors for now: retried like a failed open.
        handle->Close();
        s.failed = true;
        ++s.failures;
        watch->Apply(watch->life.OpenFailed(loop, s.openedAt, false));
        watch->readyDelivered.Pulse();
        ReportLastError(*watch, bindError);
        co_return;
      }
      if (bindError != 0) {
        // Not counted as open: the loop ends on this failure.
        handle->Close();
        throw std::runtime_error("CreateIoCompletionPort failed with code " +
                                 std::to_string(bindError));
      }
      s.newHandle = true;
      s.handle = handle;
      watch->openHandles.fetch_add(1);
      if (loop == 0) watch->SetFileSource(handle);
      // Folders the handle cannot watch are told to the host: each folder
      // once (by the file loop; the other handle meets the same folders),
      // the watch limit by each handle, with its own count.
      handle->SetNoticeSink([weak = std::weak_ptr<WatchCore>(watch), loop](
                                std::uint32_t code, std::string reason, std::string codeText) {
        const auto self = weak.lock();
        if (!self || (loop != 0 && codeText != win::change_record_kind::kWatchLimit)) return;
        self->ReportWatchError(static_cast<std::int32_t>(code), std::move(reason),
                               std::move(codeText));
      });
    } else {
      s.failed = true;
      ++s.failures;
      // No ready notice follows: a loop waiting for it reads without it.
      watch->readyDelivered.Pulse();
      watch->Report("CreateFileW(WatchLoop)", ms, static_cast<std::int32_t>(error), "WatchLoop");
      watch->Apply(watch->life.OpenFailed(loop, s.openedAt, error == 2));
      if (error != 2) ReportLastError(*watch, error);
      co_return;
    }
  }
  if (s.newHandle) {
    // Reading starts once the ready notice has been delivered: the handle
    // records every change from its open, so a change the ready callback
    // makes comes whole in the first read, after the callback has returned.
    // The root's life says whether the handle holds the folder the root
    // leads to now (by its descriptor), and whether the other handle holds
    // the same: only then is the notice raised. A handle on a folder the
    // root has left is closed at once, and both loops open the root again.
    WatchTestHold(loop, "opened");
    const auto [opened, steps] =
        watch->life.HandleOpened(loop, s.openedAt, ToIdentity(s.handle->RootIdentity()));
    watch->Apply(steps);
    if (opened == pexa::win::WatchRootLife::Opened::kStale) co_return;
    if (opened == pexa::win::WatchRootLife::Opened::kReady) {
      auto notice = DeliverReadyNotice(watch);
      co_await std::move(notice);
    } else {
      WatchTestHold(loop, "wait");
      auto wait = WaitForReadyNotice(watch, s.openedAt);
      co_await std::move(wait);
    }
  }
  DirChangeStream stream(s.handle, kBufferSize, kFilters[loop], watch->Reader(s.openedAt));
  const auto batches = std::make_shared<BatchOrder>();
  for (;;) {
    std::optional<DirChangeItem> item = co_await stream.next();
    if (!item) {
      // A cancelled read: the root went missing (or the watch stops); this
      // handle is done with.
      if (stream.Cancelled() && watch->running.load()) {
        s.failed = true;
        ++s.failures;
      }
      break;
    }
    if (item->error != 0) {
      s.failed = true;
      ++s.failures;
      break;
    }
    if (!item->operation) break;
    const std::int32_t n = item->operation->GetResult();
    if (n < 0) {
      // Off the I/O service's thread first: the failure may cancel reads,
      // whose completions must not run inside the cancellation.
      co_await watch->runtime.pool->Schedule();
      throw PassError{static_cast<std::uint32_t>(-n)};
    }
    // Records of a handle that holds a folder the root has left are not the
    // root's.
    if (watch->running.load() && !watch->life.Missing() && s.openedAt == watch->life.Generation() &&
        n > 0) {
      co_await watch->runtime.pool->Schedule();
      StartRecordTasks(watch, *item->operation, n, loop, batches, *scope);
    }
  }
}

}  // namespace

namespace internal {

void ReportLastError(WatchCore& watch, std::uint32_t code) {
  if (code == 0) return;
  const std::string text = win::SystemMessage(code);
  WriteErr("HandleLastError : " + text);
  watch.ReportWatchError(static_cast<std::int32_t>(code), text, "");
}

}  // namespace internal

void HoldWatchLoop(int loop, std::string point, std::string gate) {
  std::lock_guard lock(g_holdMutex);
  g_holds.push_back({loop, std::move(point), std::move(gate)});
}

int HeldWatchLoops() {
  return g_held.load();
}

kit::task<void> WatchLoop(std::shared_ptr<WatchCore> watch, int loop) {
  LoopState s;
  while (watch->running.load()) {
    try {
      // The first pass always opens the root, also when the root poll has
      // already found it missing: each loop reports its own failed open.
      const bool left = s.opened && s.openedAt != watch->life.Generation();
      if (s.opened && (s.failed || left || watch->life.Missing())) {
        CloseHandle(*watch, s, loop);
        if (left || watch->life.Missing()) {
          // The root was lost, or leads elsewhere, since this loop's open:
          // told once per loop, then the loop waits while nothing is there.
          const pexa::win::WatchRootLife::Leave leave = watch->life.LeaveHandle(loop);
          watch->Apply(leave.steps);
          if (leave.removed) watch->ReportWatchError(17, "Directory deleted",
                                                    std::string(win::change_record_kind::kRemoved));
          if (leave.park) {
            if (loop == 0) watch->runtime.spawn(LookForRoot(watch));
            while (watch->running.load() && watch->life.Missing()) {
              co_await watch->wake[loop].Wait();
            }
          }
          if (leave.removed || leave.park) WriteOut("dirDeletedChangeEvents");
        } else if (s.failures >= 3) {
          co_await watch->runtime.io->ScheduleAfter(1000ms);
          co_await watch->runtime.pool->Schedule();
          WriteOut("wait 1s for handler to be created");
        }
        if (!watch->running.load()) break;
      }
      auto scope = std::make_shared<kit::AsyncScope>();
      std::exception_ptr failure;
      try {
        co_await Pass(watch, loop, s, scope);
      } catch (...) {
        failure = std::current_exception();
      }
      co_await scope->Join();
      if (failure) std::rethrow_exception(failure);
    } catch (const PassError& e) {
      s.failed = true;
      ++s.failures;
      if (e.code == 2) {
        watch->Apply(watch->life.FoundMissing(s.openedAt));
      } else if (e.code == 5) {
        // The folder this handle holds was deleted (or a file system taken
        // off it): so was the other handle's, whatever the root leads to now.
        watch->Apply(watch->life.RootLeft(s.openedAt));
      } else if (e.code != 995) {
        ReportLastError(*watch, e.code);
      }
    } catch (const kit::OperationCancelled& e) {
      if (!watch->running.load()) break;
      WriteOut(std::string("Error: ") + e.what());
      s.failed = true;
      ++s.failures;
    } catch (const std::exception& e) {
      CloseHandle(*watch, s, loop);
      // The other loop no longer waits for a ready notice from this one.
      watch->loopEnded.store(true);
      watch->readyDelivered.Set();
      watch->CallError(std::string("std::exception in WatchLoop, the loop is closed: \n") +
                       e.what());
      co_return;
    }
  }
  CloseHandle(*watch, s, loop);
}

}  // namespace mardel

#include "watch/dir_change_reader.h"

#include <asio/async_result.hpp>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include "kit/cancellation.h"
#include "util/console.h"

namespace mardel {

namespace {

constexpr std::uint32_t kAborted = 995;
// Read buffers are large (1 MiB for a watch), so the allocator maps each
// one afresh and unmaps it when it is freed: a read after each change would
// cost two system calls, page faults and the other threads' address
// translations. A few buffers of the size last used wait here for the next
// reads of this thread instead.
constexpr std::size_t kSpareBuffers = 4;

struct SpareBuffers {
  std::size_t size = 0;
  std::vector<std::byte*> buffers;
  ~SpareBuffers() {
    for (std::byte* b : buffers) std::free(b);
  }
};

thread_local SpareBuffers t_spares;

std::byte* TakeBuffer(std::size_t size) {
  if (t_spares.size == size && !t_spares.buffers.empty()) {
    std::byte* b = t_spares.buffers.back();
    t_spares.buffers.pop_back();
    return b;
  }
  auto* b = static_cast<std::byte*>(std::malloc(size == 0 ? 1 : size));
  if (b == nullptr) throw std::bad_alloc();
  return b;
}

void GiveBackBuffer(std::byte* b, std::size_t size) {
  if (t_spares.size != size) {
    for (std::byte* old : t_spares.buffers) std::free(old);
    t_spares.buffers.clear();
    t_spares.size = size;
  }
  if (t_spares.buffers.size() < kSpareBuffers) {
    t_spares.buffers.push_back(b);
  } else {
    std::free(b);
  }
}

struct StartSuspend {
  std::shared_ptr<ReadDirChangeOperation> op;
  std::function<void(ReadDirChangeOperation&, std::move_only_function<void()>)> suspend;
  template <typename Handler>
  void operator()(Handler&& handler) {
    suspend(*op, [h = std::forward<Handler>(handler)]() mutable { std::move(h)(); });
  }
};

// Keeps reading one buffer after another until a read gives 0 bytes, fails or
// is cancelled; every completed read goes to the queue, a failed one too (the
// loop must see the failure: a handle whose folder went away fails every read
// at once). A cancelled read ends the stream as cancelled.
kit::task<void> ProduceDirChanges(std::shared_ptr<ChangeSource> source, std::uint32_t size,
                                  std::uint32_t filter, ReaderServices services,
                                  std::shared_ptr<AsyncMessageEvent> queue) {
  try {
    co_await services.io->ScheduleAfter(std::chrono::steady_clock::duration::zero());
    for (;;) {
      auto [token, id] = services.newCancellationToken();
      auto op = ReadDirChangeOperation::Create(source, size, filter, token);
      std::int32_t n = 0;
      std::exception_ptr failure;
      try {
        n = co_await op->Await();
      } catch (...) {
        failure = std::current_exception();
      }
      services.releaseCancellation(id);
      if (failure) std::rethrow_exception(failure);
      if (n == 0 && services.overflow) services.overflow();
      if (n < 0) queue->Push(std::move(op));
      if (n <= 0) break;
      queue->Push(std::move(op));
    }
  } catch (const kit::OperationCancelled&) {
    queue->Close(true);
    co_return;
  } catch (...) {
    // A failure ends the stream; the loop decides what follows.
  }
  queue->Close();
}

}  // namespace

std::shared_ptr<ReadDirChangeOperation> ReadDirChangeOperation::Create(
    std::shared_ptr<ChangeSource> source, std::uint32_t size, std::uint32_t filter,
    std::stop_token token) {
  std::shared_ptr<ReadDirChangeOperation> op(new ReadDirChangeOperation());
  op->source_ = std::move(source);
  op->token_ = std::move(token);
  op->errorCode = kAborted;
  if (op->token_.stop_requested()) {
    op->state_.store(3);
    return op;
  }
  op->buffer_.reset(TakeBuffer(size));
  op->size_ = size;
  // Written before the read is issued: its completion may come at once, on
  // another thread, and must not be overwritten.
  op->errorCode = 0;
  // The completion holds the operation: it is never destroyed while its read
  // is pending.
  op->startError_ = op->source_->StartRead(
      op->buffer_.get(), size, filter,
      [op](std::uint32_t error, std::uint32_t bytes) { op->OnComplete(error, bytes); });
  if (op->startError_ != 0) {  // no completion follows
    op->errorCode = op->startError_;
    GiveBackBuffer(op->buffer_.release(), size);
  }
  return op;
}

bool ReadDirChangeOperation::TryStart() {
  try {
    return startError_ == 0;
  } catch (const std::exception& e) {
    WriteErr(std::string("ReadDirectoryChangeOperation::try_start() failed: ") + e.what());
    return false;
  }
}

void ReadDirChangeOperation::Cancel() {
  try {
    source_->CancelRead();
  } catch (const std::exception& e) {
    WriteErr(std::string("ReadDirectoryChangeOperation::cancel() failed: ") + e.what());
  }
}

void ReadDirChangeOperation::FreeBuffer::operator()(std::byte* p) const noexcept {
  std::free(p);
}

std::int32_t ReadDirChangeOperation::GetResult() const {
  if (errorCode == 0) return static_cast<std::int32_t>(bytesTransferred);
  return -static_cast<std::int32_t>(errorCode);
}

void ReadDirChangeOperation::OnComplete(std::uint32_t error, std::uint32_t bytes) {
  errorCode = error;
  bytesTransferred = bytes;
  // The source is done with the buffer: only the transferred bytes stay, in
  // an allocation of their own size, and the read buffer serves a later read.
  const std::size_t kept = error == 0 && bytes > 0 ? bytes : 1;
  if (auto* copy = static_cast<std::byte*>(std::malloc(kept))) {
    std::memcpy(copy, buffer_.get(), std::min<std::size_t>(kept, size_));
    GiveBackBuffer(buffer_.release(), size_);
    buffer_.reset(copy);
  }
  if (state_.exchange(3) == 1) Resume();
}

void ReadDirChangeOperation::OnCancelRequested() {
  int expected = 0;
  if (state_.compare_exchange_strong(expected, 2)) return;  // the suspending side cancels
  if (expected == 1) Cancel();
}

void ReadDirChangeOperation::Resume() {
  auto resume = std::move(resume_);
  if (resume) resume();
}

void ReadDirChangeOperation::Suspend(std::move_only_function<void()> resume) {
  resume_ = std::move(resume);
  const bool cancellable = token_.stop_possible();
  if (cancellable) {
    registration_.emplace(token_, CancelRequested{this});
  }
  if (!TryStart()) {
    state_.store(3);
    Resume();
    return;
  }
  if (!cancellable) {
    int expected = 0;
    if (!state_.compare_exchange_strong(expected, 1)) Resume();  // completed meanwhile
    return;
  }
  int expected = 0;
  if (state_.compare_exchange_strong(expected, 1)) return;
  if (expected == 3) {
    Resume();
    return;
  }
  // Cancellation was requested while suspending.
  Cancel();
  expected = 2;
  if (!state_.compare_exchange_strong(expected, 1)) Resume();  // completed meanwhile
}

kit::task<std::int32_t> ReadDirChangeOperation::Await() {
  auto self = shared_from_this();
  if (state_.load() != 3) {
    StartSuspend start{self, [](ReadDirChangeOperation& op, std::move_only_function<void()> r) {
                         op.Suspend(std::move(r));
                       }};
    co_await asio::async_initiate<const kit::use_task_t&, void()>(std::move(start), kit::use_task);
  }
  registration_.reset();
  if (errorCode == kAborted) throw kit::OperationCancelled();
  co_return GetResult();
}

void AsyncMessageEvent::Push(std::shared_ptr<ReadDirChangeOperation> op) {
  // Only a read that finds the queue empty wakes the stream; one queued
  // behind others is announced by the pop before it. Were every push to set
  // the event, a set made after the lock was released could come after the
  // stream had already taken that read on the pop before's announcement, and
  // wake the stream to an empty queue.
  bool wasEmpty = false;
  {
    std::lock_guard lock(mutex_);
    wasEmpty = queue_.empty();
    queue_.push_back(std::move(op));
  }
  if (wasEmpty) event_.Set();
}

kit::task<std::shared_ptr<ReadDirChangeOperation>> AsyncMessageEvent::Pop() {
  co_await event_.Wait();
  std::shared_ptr<ReadDirChangeOperation> op;
  bool more = false;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
      if (closed_) co_return nullptr;
      throw std::runtime_error("No message found at async_message_event");
    }
    op = std::move(queue_.front());
    queue_.pop_front();
    more = !queue_.empty() || closed_;  // after the close, the next pop ends at once
  }
  if (more) event_.Set();
  co_return op;
}

void AsyncMessageEvent::Close(bool cancelled) {
  // Reads already completed stay queued and are still delivered: their
  // records are the only copy.
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    cancelled_ = cancelled;
  }
  event_.Set();
}

bool AsyncMessageEvent::Cancelled() {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

DirChangeStream::DirChangeStream(std::shared_ptr<ChangeSource> source, std::uint32_t size,
                                 std::uint32_t filter, ReaderServices services)
    : queue_(std::make_shared<AsyncMessageEvent>()) {
  auto spawn = services.spawn;
  spawn(ProduceDirChanges(std::move(source), size, filter, std::move(services), queue_));
}

kit::task<std::optional<DirChangeItem>> DirChangeStream::next() {
  if (ended_) co_return std::nullopt;
  std::optional<DirChangeItem> item;
  try {
    auto queue = queue_;
    std::shared_ptr<ReadDirChangeOperation> op = co_await queue->Pop();
    if (op) {
      item = DirChangeItem{std::move(op), 0};
    } else {
      ended_ = true;
      cancelled_ = queue->Cancelled();
    }
  } catch (const kit::OperationCancelled&) {
    ended_ = true;
    item = DirChangeItem{nullptr, -995};
  } catch (const std::exception& e) {
    WriteErr(std::string("ReadDirectoryChangeOperation::get_result() failed: ") + e.what());
    ended_ = true;
    item = DirChangeItem{nullptr, -996};
  }
  co_return item;
}

}  // namespace mardel

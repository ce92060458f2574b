#pragma once

// Reading directory changes: one overlapped read that a coroutine awaits and a
// stop token aborts (ReadDirChangeOperation), the queue between the producer
// that keeps reading and the watch loop (AsyncMessageEvent), and the stream
// of completed reads the loop iterates (DirChangeStream).
//
// Everything a task uses is held by std::shared_ptr (the source, each
// operation with its buffer, the queue), so frames may be destroyed in any
// order. No Node-API here; the watch reaches the runtime through
// ReaderServices.
//
// Any thread: reads are issued and complete on the I/O service's thread, the
// stream is consumed on a pool worker.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "kit/events.h"
#include "kit/executor.h"
#include "kit/io_service.h"

namespace mardel {

// A directory handle bound to the completion port: what a read needs of it.
class ChangeSource {
 public:
  using Completion = std::function<void(std::uint32_t error, std::uint32_t bytes)>;
  virtual ~ChangeSource() = default;
  // Issues the read (ReadDirectoryChangesW); 0, or the Windows code of the
  // failure, in which case `done` is never called. `done` runs on the I/O
  // service's thread.
  virtual std::uint32_t StartRead(std::byte* buffer, std::uint32_t size, std::uint32_t filter,
                                  Completion done) = 0;
  // CancelIoEx: the pending read completes with 995.
  virtual void CancelRead() = 0;
  // CloseHandle: the pending read completes with 995; later reads fail with 6.
  virtual void Close() = 0;
  // Ties the handle to the completion port, on the I/O service's thread: 0,
  // or the Windows code of the failure.
  virtual std::uint32_t Bind() { return 0; }
  // Takes in at once what the system has recorded for the handle so far:
  // over inotify, folders made since the last look get their watches, so a
  // listing of such a folder made after this misses none of its later
  // changes.
  virtual void CatchUp() {}
  // Receives what the handle cannot watch ({code, reason, code text}), on
  // whatever thread finds it.
  using NoticeSink = std::function<void(std::uint32_t code, std::string reason,
                                        std::string codeText)>;
  virtual void SetNoticeSink(NoticeSink /*sink*/) {}
  // The device and inode the root led to when it was opened; zeros when not
  // known.
  virtual std::pair<std::uint64_t, std::uint64_t> RootIdentity() const { return {0, 0}; }
};

// What the reader needs of the watch that runs it.
struct ReaderServices {
  kit::IoService* io = nullptr;
  // A fresh token for the next read, and the release of its source once the
  // read has completed.
  std::function<std::pair<std::stop_token, std::uint64_t>()> newCancellationToken;
  std::function<void(std::uint64_t)> releaseCancellation;
  // Starts a task detached (the producer).
  std::function<void(kit::task<void>)> spawn;
  // A read completed with 0 bytes: the kernel lost changes.
  std::function<void()> overflow;
};

class ReadDirChangeOperation : public std::enable_shared_from_this<ReadDirChangeOperation> {
 public:
  // Creates the operation and issues its read, unless `token` is already
  // stopped (then awaiting it throws OperationCancelled).
  static std::shared_ptr<ReadDirChangeOperation> Create(std::shared_ptr<ChangeSource> source,
                                                        std::uint32_t size, std::uint32_t filter,
                                                        std::stop_token token);

  bool TryStart();
  void Cancel();
  // The byte count when errorCode is 0, else the negated error.
  std::int32_t GetResult() const;
  bool Completed() const { return state_.load() == 3; }
  // The result; throws OperationCancelled when errorCode is 995.
  kit::task<std::int32_t> Await();

  // The records of a completed read: only as many bytes as it transferred.
  const std::byte* Buffer() const { return buffer_.get(); }
  std::uint32_t errorCode = 995;
  std::uint32_t bytesTransferred = 0;

 private:
  ReadDirChangeOperation() = default;
  void Suspend(std::move_only_function<void()> resume);
  void OnCancelRequested();
  void OnComplete(std::uint32_t error, std::uint32_t bytes);
  void Resume();

  struct CancelRequested {
    ReadDirChangeOperation* op;
    void operator()() const noexcept { op->OnCancelRequested(); }
  };

  std::shared_ptr<ChangeSource> source_;
  std::uint32_t startError_ = 0;  // written once, before the read can complete
  struct FreeBuffer {
    void operator()(std::byte* p) const noexcept;
  };
  // The whole read size while the read is pending, left uninitialised (the
  // source writes what it transfers), then only the transferred bytes once
  // the read completes: a completed read that waits in the queue costs what
  // it holds.
  std::unique_ptr<std::byte, FreeBuffer> buffer_;
  std::size_t size_ = 0;  // the read size
  std::atomic<int> state_{0};  // 0 not started, 1 started, 2 cancel requested, 3 completed
  std::stop_token token_;
  std::optional<std::stop_callback<CancelRequested>> registration_;
  std::move_only_function<void()> resume_;
};

// The queue between the producer and the stream; unbounded.
class AsyncMessageEvent {
 public:
  void Push(std::shared_ptr<ReadDirChangeOperation> op);
  // The oldest operation (also after the close), or null once closed and
  // empty; throws
  // std::runtime_error "No message found at async_message_event" when woken
  // to an empty queue that is not closed.
  kit::task<std::shared_ptr<ReadDirChangeOperation>> Pop();
  // `cancelled`: the producer's read was cancelled.
  void Close(bool cancelled = false);
  bool Cancelled();

 private:
  friend struct ReaderTestAccess;
  std::mutex mutex_;
  std::deque<std::shared_ptr<ReadDirChangeOperation>> queue_;  // guarded
  bool closed_ = false;                                        // guarded
  bool cancelled_ = false;                                     // guarded
  kit::AutoResetEvent event_;
};

struct DirChangeItem {
  std::shared_ptr<ReadDirChangeOperation> operation;
  std::int32_t error = 0;
};

// The stream of completed reads on one source; its producer starts with the
// stream.
class DirChangeStream {
 public:
  DirChangeStream(std::shared_ptr<ChangeSource> source, std::uint32_t size, std::uint32_t filter,
                  ReaderServices services);
  // The next completed read; at most one error element ({empty, -995} or
  // {empty, -996}) at the end; nothing once the stream has ended.
  kit::task<std::optional<DirChangeItem>> next();
  // Once next() has ended the stream: whether it ended because its pending
  // read was cancelled (CancelIoEx, or the handle closed).
  bool Cancelled() const { return cancelled_; }

 private:
  friend struct ReaderTestAccess;
  std::shared_ptr<AsyncMessageEvent> queue_;
  bool ended_ = false;
  bool cancelled_ = false;
};

}  // namespace mardel

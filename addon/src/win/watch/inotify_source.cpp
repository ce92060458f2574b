#include "watch/inotify_source.h"

#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "pexa/win/directory_changes.h"
#include "pexa/win/last_error.h"

namespace mardel {

namespace {

using namespace std::chrono_literals;
namespace win = pexa::win;

class InotifySource;

// Every open inotify source, for the overflow hook and the release at the
// environment's end. Never destroyed: a watch's loop may still be ending on a
// pool worker, and destroy its source there, after exit() has run the
// destructors of static objects (the pool's threads are not joined then).
struct OpenSourceSet {
  std::mutex mutex;
  std::set<std::weak_ptr<InotifySource>, std::owner_less<std::weak_ptr<InotifySource>>>
      sources;  // guarded
};

OpenSourceSet& Registry() {
  static auto* registry = new OpenSourceSet();
  return *registry;
}

// Under a stream of changes a handle's descriptor is readable again at once
// after each drain: each drain (and the read it completes, with everything
// that the workers, the delivery and the script call do per read) then costs
// the same for one change as for thousands. A drain that follows the one
// before by less than this waits for the rest of it, so one drain takes in
// what came meanwhile; the first change after a quiet spell is drained at
// once. The kernel's queue holds at least 16,384 events: at tens of
// thousands of changes a second, a few hundred wait at most.
constexpr auto kDrainSpacing = 10ms;

class InotifySource : public ChangeSource, public std::enable_shared_from_this<InotifySource> {
 public:
  InotifySource(std::shared_ptr<win::DirectoryChangeHandle> handle, kit::IoService& io)
      : handle_(std::move(handle)),
        io_(io),
        spacing_(std::make_unique<asio::steady_timer>(io.Context())) {}

  ~InotifySource() override {
    ReleaseDescriptors();
    OpenSourceSet& registry = Registry();
    std::lock_guard lock(registry.mutex);
    registry.sources.erase(weak_from_this());
  }

  // See ReleaseOpenSources: the I/O service's loop has stopped and no worker
  // runs. What asio holds goes while the service still exists.
  void Release() {
    closed_.store(true);
    if (handle_) handle_->Close();
    ReleaseDescriptors();
    spacing_.reset();
    handle_.reset();
  }

  // On the I/O service's thread: the handle's descriptor joins its loop.
  std::uint32_t Bind() override {
    const int fd = ::dup(handle_->Descriptor());
    if (fd < 0) return win::WinErrorFromErrno(errno);
    std::error_code ec;
    auto descriptor = std::make_unique<asio::posix::stream_descriptor>(io_.Context());
    descriptor->assign(fd, ec);
    if (ec) {
      ::close(fd);
      return win::WinErrorFromErrno(ec.value());
    }
    descriptor_ = std::move(descriptor);
    fd_ = fd;
    Arm();
    return 0;
  }

  std::uint32_t StartRead(std::byte* buffer, std::uint32_t size, std::uint32_t filter,
                          Completion done) override {
    auto* io = &io_.Context();
    const std::uint32_t error =
        handle_->Read(buffer, size, filter,
                      [io, done = std::move(done)](std::uint32_t e, std::uint32_t bytes) mutable {
                        if (io->get_executor().running_in_this_thread()) {
                          done(e, bytes);
                        } else {
                          asio::post(*io, [done = std::move(done), e, bytes] { done(e, bytes); });
                        }
                      });
    // What the handle holds already completes the read at the next drain.
    if (error == 0) {
      asio::post(io_.Context(), [weak = weak_from_this(), handle = handle_] {
        if (auto self = weak.lock()) {
          self->RequestDrain();
        } else {
          handle->Pump();
        }
      });
    }
    return error;
  }

  void CancelRead() override {
    if (handle_) handle_->Cancel();
  }

  void CatchUp() override { handle_->CatchUp(); }

  void InjectOverflow() {
    if (handle_) handle_->InjectOverflow();
  }

  void SetNoticeSink(NoticeSink sink) override {
    handle_->SetNoticeSink([sink = std::move(sink)](const win::DirectoryChangeHandle::Notice& n) {
      sink(n.code, n.reason, n.codeText);
    });
  }

  std::pair<std::uint64_t, std::uint64_t> RootIdentity() const override {
    return handle_->RootIdentity();
  }

  void Close() override {
    closed_.store(true);
    if (handle_) handle_->Close();
  }

 private:
  // The I/O service's thread only, as every member below.
  void Arm() {
    if (closed_.load() || !descriptor_ || waiting_) return;
    if (!descriptor_->is_open()) {
      std::error_code ec;
      descriptor_->assign(fd_, ec);
      if (ec) return;
    }
    waiting_ = true;
    descriptor_->async_wait(asio::posix::stream_descriptor::wait_read,
                            [weak = weak_from_this()](const std::error_code& ec) {
                              auto self = weak.lock();
                              if (!self) return;
                              self->waiting_ = false;
                              if (ec || self->closed_.load()) return;
                              self->RequestDrain();
                            });
  }

  // A drain now, or once kDrainSpacing has passed since the last one; the
  // descriptor is waited on again after it (a wait started on a readiness
  // that came meanwhile completes at once).
  void RequestDrain() {
    if (closed_.load()) return;
    if (!spaced_) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= lastDrain_ + kDrainSpacing) {
        Drain(now);
        return;
      }
      spaced_ = true;
      spacing_->expires_at(lastDrain_ + kDrainSpacing);
      spacing_->async_wait([weak = weak_from_this()](const std::error_code& ec) {
        auto self = weak.lock();
        if (!self) return;
        self->spaced_ = false;
        if (ec || self->closed_.load()) return;
        self->Drain(std::chrono::steady_clock::now());
      });
    }
    // Until the drain the descriptor leaves the loop: every change the
    // kernel records would wake the loop's thread for nothing meanwhile.
    if (descriptor_ && descriptor_->is_open() && !waiting_) fd_ = descriptor_->release();
  }

  void Drain(std::chrono::steady_clock::time_point now) {
    lastDrain_ = now;
    handle_->Pump();
    Arm();
  }

  void ReleaseDescriptors() {
    // Out of the loop, the descriptor is no longer the asio object's to close.
    if (descriptor_ && !descriptor_->is_open() && fd_ >= 0) ::close(fd_);
    descriptor_.reset();
    fd_ = -1;
  }

  std::shared_ptr<win::DirectoryChangeHandle> handle_;
  kit::IoService& io_;
  std::unique_ptr<asio::posix::stream_descriptor> descriptor_;
  int fd_ = -1;  // the descriptor's, also while it is out of the loop
  std::unique_ptr<asio::steady_timer> spacing_;
  std::chrono::steady_clock::time_point lastDrain_{};
  bool waiting_ = false;  // a wait on the descriptor is pending
  bool spaced_ = false;   // a drain waits for its spacing
  std::atomic<bool> closed_{false};
};

// The sources open now; each is used outside the lock (its end takes it).
std::vector<std::shared_ptr<InotifySource>> OpenSources() {
  std::vector<std::shared_ptr<InotifySource>> sources;
  OpenSourceSet& registry = Registry();
  std::lock_guard lock(registry.mutex);
  for (const auto& weak : registry.sources) {
    if (auto source = weak.lock()) sources.push_back(std::move(source));
  }
  return sources;
}

}  // namespace

std::shared_ptr<ChangeSource> OpenInotifySource(const std::string& root, kit::IoService& io,
                                                std::uint32_t& error, std::uint32_t filter,
                                                std::uintptr_t watch) {
  win::WinError code = 0;
  auto handle = win::DirectoryChangeHandle::Open(root, code, filter, {}, watch);
  error = code;
  if (!handle) return nullptr;
  auto source = std::make_shared<InotifySource>(std::move(handle), io);
  OpenSourceSet& registry = Registry();
  std::lock_guard lock(registry.mutex);
  registry.sources.insert(source);
  return source;
}

void InjectOverflowIntoOpenSources() {
  for (const auto& source : OpenSources()) source->InjectOverflow();
}

void ReleaseOpenSources() {
  for (const auto& source : OpenSources()) source->Release();
}

}  // namespace mardel

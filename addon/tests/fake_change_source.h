#pragma once

// A directory-change handle whose reads the test completes, for the native
// tests of the reader and the watch loop.

#include <asio/post.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "kit/io_service.h"
#include "watch/dir_change_reader.h"

namespace mardel::testing {

// Cancel and Close complete the pending read with 995 at once. With an I/O
// service, completions run on its thread, as the real handle's do; without
// one, on the calling thread.
class FakeSource : public ChangeSource {
 public:
  explicit FakeSource(kit::IoService* io = nullptr) : io_(io) {}

  std::uint32_t startError = 0;
  std::uint32_t bindError = 0;  // what tying the handle to the port answers
  std::atomic<int> completions{0};
  std::atomic<int> started{0};
  std::atomic<std::uint32_t> filter{0};  // of the last read started
  std::pair<std::uint64_t, std::uint64_t> identity{0, 0};  // set before the loop sees it

  std::uint32_t StartRead(std::byte* buffer, std::uint32_t size, std::uint32_t readFilter,
                          Completion done) override {
    if (closed_) return 6;
    if (startError != 0) return startError;
    std::lock_guard lock(mutex_);
    pending_ = {buffer, size, std::move(done)};
    filter.store(readFilter);
    started.fetch_add(1);
    return 0;
  }
  std::uint32_t Bind() override { return bindError; }
  std::pair<std::uint64_t, std::uint64_t> RootIdentity() const override { return identity; }
  void CancelRead() override { Complete(995, {}); }
  void Close() override {
    closed_ = true;
    Complete(995, {});
  }
  bool Closed() const { return closed_.load(); }

  // Completes the pending read with `bytes` copied into its buffer; false
  // when no read is pending.
  bool Complete(std::uint32_t error, const std::vector<std::byte>& bytes) {
    Completion done;
    {
      std::lock_guard lock(mutex_);
      if (!pending_.done || bytes.size() > pending_.size) return false;
      if (!bytes.empty()) std::memcpy(pending_.buffer, bytes.data(), bytes.size());
      done = std::exchange(pending_.done, nullptr);
    }
    completions.fetch_add(1);
    const auto count = static_cast<std::uint32_t>(bytes.size());
    if (io_ != nullptr) {
      asio::post(io_->Context(), [done = std::move(done), error, count] { done(error, count); });
    } else {
      done(error, count);
    }
    return true;
  }

 private:
  struct Pending {
    std::byte* buffer = nullptr;
    std::uint32_t size = 0;
    Completion done;
  };
  kit::IoService* io_;
  std::mutex mutex_;
  Pending pending_;
  std::atomic<bool> closed_{false};
};

// Change records as the handle hands them out: next offset, action, name
// length in bytes, the UTF-16 name, each record 4-byte aligned.
inline std::vector<std::byte> ChangeRecords(
    const std::vector<std::pair<std::uint32_t, std::u16string>>& records) {
  std::vector<std::byte> bytes;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& [action, name] = records[i];
    const std::size_t start = bytes.size();
    const std::uint32_t nameBytes = static_cast<std::uint32_t>(name.size() * 2);
    const std::uint32_t length = (12 + nameBytes + 3) & ~3u;
    bytes.resize(start + length, std::byte{0});
    const std::uint32_t head[3] = {i + 1 == records.size() ? 0 : length, action, nameBytes};
    std::memcpy(bytes.data() + start, head, sizeof head);
    std::memcpy(bytes.data() + start + 12, name.data(), nameBytes);
  }
  return bytes;
}

}  // namespace mardel::testing

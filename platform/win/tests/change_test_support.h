#pragma once

// What the change handle's tests share: its records parsed, a reader that
// pumps the handle on the test's thread, a scripted watch limit and a manual
// clock, and a deep chain of folders.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pexa/win/directory_changes.h"

namespace pexa::win::change_test {

namespace fs = std::filesystem;

struct Record {
  std::uint32_t action;
  std::string name;
  bool operator<(const Record& o) const {
    return std::tie(action, name) < std::tie(o.action, o.name);
  }
  bool operator==(const Record& o) const = default;
  friend void PrintTo(const Record& r, std::ostream* os) { *os << r.action << " " << r.name; }
};

inline std::vector<Record> Parse(const std::byte* buffer, std::uint32_t bytes) {
  std::vector<Record> records;
  for (std::uint32_t off = 0; off < bytes;) {
    std::uint32_t head[3];
    std::memcpy(head, buffer + off, sizeof head);
    std::u16string name(head[2] / 2, u'\0');
    std::memcpy(name.data(), buffer + off + 12, head[2]);
    records.push_back({head[1], RecordTextToName(name)});
    if (head[0] == 0) break;
    EXPECT_EQ(head[0] % 4, 0u);
    off += head[0];
  }
  return records;
}

// One read at a time on a handle, pumped by this thread.
class Reader {
 public:
  Reader(std::shared_ptr<DirectoryChangeHandle> h, std::uint32_t filter,
         std::uint32_t size = 0x100000)
      : handle_(std::move(h)), filter_(filter), buffer_(size) {}

  struct Result {
    WinError error;
    std::uint32_t bytes;
    std::vector<Record> records;
  };

  // The next completed read, or nothing when none completes within `limit`.
  std::optional<Result> Next(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    if (!pending_) {
      done_.reset();
      const WinError e = handle_->Read(buffer_.data(), static_cast<std::uint32_t>(buffer_.size()),
                                       filter_, [this](WinError error, std::uint32_t bytes) {
                                         done_ = Result{error, bytes, {}};
                                       });
      if (e != 0) return Result{e, 0, {}};
      pending_ = true;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    handle_->Pump();
    while (!done_ && std::chrono::steady_clock::now() < deadline) {
      pollfd p{handle_->Descriptor(), POLLIN, 0};
      poll(&p, 1, 50);
      handle_->Pump();
    }
    if (!done_) return std::nullopt;
    pending_ = false;
    if (done_->error == 0) done_->records = Parse(buffer_.data(), done_->bytes);
    return done_;
  }

  // Records until `enough` holds for what was gathered (or a read fails).
  std::vector<Record> Until(const std::function<bool(const std::vector<Record>&)>& enough) {
    std::vector<Record> all;
    while (!enough(all)) {
      auto r = Next();
      if (!r || r->error != 0 || r->bytes == 0) break;
      all.insert(all.end(), r->records.begin(), r->records.end());
    }
    return all;
  }

  bool pending_ = false;

 private:
  std::shared_ptr<DirectoryChangeHandle> handle_;
  std::uint32_t filter_;
  std::vector<std::byte> buffer_;
  std::optional<Result> done_;
};

inline constexpr std::uint32_t kFiles = 0x11D;
inline constexpr std::uint32_t kFolders = 0x2;

inline void Touch(const fs::path& p, const std::string& text = "x") {
  std::ofstream(p) << text;
}

inline std::shared_ptr<DirectoryChangeHandle> OpenOk(const fs::path& root,
                                                     std::uint32_t filter = 0) {
  WinError error = 99;
  auto h = DirectoryChangeHandle::Open(root.string(), error, filter);
  EXPECT_EQ(error, 0u);
  return h;
}

// Records of every read until `enough` holds or no read completes in time;
// 0-byte reads (overflows) are counted, not ended on.
inline std::vector<Record> Gather(Reader& r,
                                  const std::function<bool(const std::vector<Record>&)>& enough,
                                  int* overflows = nullptr) {
  std::vector<Record> all;
  while (!enough(all)) {
    auto got = r.Next();
    if (!got || got->error != 0) break;
    if (got->bytes == 0 && overflows != nullptr) ++*overflows;
    all.insert(all.end(), got->records.begin(), got->records.end());
  }
  return all;
}

inline bool HasAll(const std::vector<Record>& all, const std::vector<Record>& wanted) {
  const std::set<Record> s(all.begin(), all.end());
  return std::all_of(wanted.begin(), wanted.end(), [&](const Record& r) { return s.count(r); });
}

// What a table of folders lacks of `wanted`, for the failure message.
inline std::string Missing(const std::vector<Record>& all, const std::vector<Record>& wanted) {
  const std::set<Record> s(all.begin(), all.end());
  std::size_t missing = 0;
  std::string first;
  for (const Record& r : wanted) {
    if (s.count(r)) continue;
    if (missing++ == 0) first = r.name;
  }
  return std::to_string(missing) + " of " + std::to_string(wanted.size()) + " missing, first " +
         first;
}

// The kernel's watch limit, scripted over the real calls: past `limit`
// watches, counted over every handle whose services it gives, a new watch is
// refused as the kernel refuses it. The retry's clock is a manual one.
class ScriptedLimit {
 public:
  explicit ScriptedLimit(std::size_t limit) : limit_(limit) {}

  DirectoryChangeServices Services() {
    DirectoryChangeServices s;
    s.addWatch = [this](int ifd, const char* path, std::uint32_t mask) {
      const int wd = inotify_add_watch(ifd, path, mask);
      if (wd < 0) return wd;
      std::lock_guard lock(mutex_);
      if (held_.count({ifd, wd}) != 0) return wd;  // the kernel's own watch, again
      if (held_.size() >= limit_) {
        inotify_rm_watch(ifd, wd);
        errno = ENOSPC;
        return -1;
      }
      held_.insert({ifd, wd});
      return wd;
    };
    s.removeWatch = [this](int ifd, int wd) {
      {
        std::lock_guard lock(mutex_);
        held_.erase({ifd, wd});
      }
      return inotify_rm_watch(ifd, wd);
    };
    s.now = [this] { return now_; };
    return s;
  }

  void Raise(std::size_t limit) {
    std::lock_guard lock(mutex_);
    limit_ = limit;
  }
  void Advance(std::chrono::milliseconds by) { now_ += by; }

 private:
  std::mutex mutex_;
  std::size_t limit_;
  std::set<std::pair<int, int>> held_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

// Opens that fail for want of descriptors while `exhausted` holds: the root
// (opened by its path) and the folders below it whose names start with
// `prefix`; every other open is the real one.
inline void RefuseOpensWhileExhausted(DirectoryChangeServices& services, const bool& exhausted,
                                      std::string prefix) {
  services.openAt = [&exhausted, prefix = std::move(prefix)](int dir, const char* path, int flags) {
    if (exhausted && (dir == AT_FDCWD || std::string_view(path).starts_with(prefix))) {
      errno = EMFILE;
      return -1;
    }
    return openat(dir, path, flags);
  };
}

// The notices a handle gives, by their code text.
struct NoticeLog {
  std::mutex mutex;
  std::vector<std::string> codes;
  std::size_t Count(const std::string& code) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), code));
  }
};

inline void Listen(DirectoryChangeHandle& h, NoticeLog& log) {
  h.SetNoticeSink([&log](const DirectoryChangeHandle::Notice& n) {
    std::lock_guard lock(log.mutex);
    log.codes.push_back(n.codeText);
  });
}

// A chain of 40 levels, each with two side folders of one sub-folder: the
// path of level `level` and the count of folders below the root.
inline constexpr int kChain = 40;
inline fs::path ChainLevel(const fs::path& root, int level) {
  fs::path p = root;
  for (int i = 1; i <= level; ++i) p /= "l" + std::to_string(i);
  return p;
}
inline std::size_t MakeChain(const fs::path& root) {
  for (int i = 1; i <= kChain; ++i) {
    const fs::path level = ChainLevel(root, i);
    fs::create_directories(level / ("a" + std::to_string(i)) / "c");
    fs::create_directories(level / ("b" + std::to_string(i)) / "c");
  }
  return kChain * 5;
}

}  // namespace pexa::win::change_test

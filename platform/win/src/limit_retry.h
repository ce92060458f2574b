#pragma once

// What a change handle has left waiting: the folders it could not watch (at
// the kernel's watch limit, for want of descriptors, or because they could
// not be opened), one set for every reason, and the clock of their retry.
// A folder once watched waits for nothing, whatever it waited for before.
// Guarded by the handle's lock.

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace pexa::win::dirchange {

// Folders left unwatched at the watch limit are tried again this often. While
// the limit holds, a retry costs one open and one failed watch: it ends at the
// first folder the kernel still refuses.
inline constexpr auto kRetryDelay = std::chrono::milliseconds(1000);

class LimitRetry {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Clock = std::function<TimePoint()>;

  // Why a folder waits; one may wait for more than one reason at once.
  enum Reason : unsigned {
    kOverLimit = 1,  // its watch met the limit: tried each second
    kDenied = 2,     // it could not be opened: tried on an attribute change
    kRetried = 4,    // tried each second: opening it lacked descriptors, or the
                     // walk lost its way to it
  };

  explicit LimitRetry(Clock now = [] { return std::chrono::steady_clock::now(); })
      : now_(std::move(now)) {}

  TimePoint Now() const { return now_(); }

  // `rel` waits for `why`; false when it waited for it already. A folder
  // waiting for the limit or for descriptors arms the retry.
  bool Wait(const std::string& rel, Reason why);
  // `rel` no longer waits for `why`; false when it did not.
  bool Drop(const std::string& rel, Reason why);
  // `rel` is watched: it waits for nothing any more.
  void Watched(const std::string& rel);
  bool Waits(const std::string& rel, Reason why) const;
  std::size_t Count(Reason why) const { return counts_[Index(why)]; }

  // The outermost of the folders waiting for `why`, in path order: a folder
  // below another one is walked with it. (Not by comparing with the folder
  // kept last: in byte order "x-1" comes between "x" and "x/y".)
  std::vector<std::string> Outermost(Reason why) const;

  // A folder renamed inside the tree: what waited under `from` waits under
  // `to`, the names its handle knew in it included.
  void Repath(const std::string& from, const std::string& to);

  // The retry, due a retry delay after it is first armed.
  void Arm();
  bool Armed() const { return armed_; }
  TimePoint Due() const { return due_; }
  // True once the armed retry is due; it is then no longer armed.
  bool TakeDue(TimePoint now);

  // Whether the folders left out at the limit are more than last told (and
  // so to be told now). Once none is left out, the next one is told again.
  bool MoreOverLimitThanTold();
  void RetryDone();

  // The device and inode of a folder.
  using Identity = std::pair<std::uint64_t, std::uint64_t>;

  // A name in a folder given up, as it was then: the file or folder it led
  // to, its size, and when its status last changed (a write, an attribute
  // change), in nanoseconds.
  struct KnownEntry {
    std::uint64_t inode = 0;
    bool isDir = false;
    std::int64_t size = 0;
    std::int64_t changed = 0;
    bool operator==(const KnownEntry&) const = default;

    static KnownEntry Of(const struct stat& st) {
      return {static_cast<std::uint64_t>(st.st_ino), S_ISDIR(st.st_mode),
              static_cast<std::int64_t>(st.st_size),
              static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
    }
  };
  using Known = std::unordered_map<std::string, KnownEntry>;

  // The watch of `rel` (the folder `identity`) was given up for the other
  // handle of the watch: what it held then is known to the handle's reader,
  // and the walk that watches it again reports what changed since instead.
  void GaveUp(const std::string& rel, Identity identity, Known names);
  // What was known in `rel` when its watch was given up, when it is still
  // that folder (else empty: a folder made there since reports all it
  // holds); asked once, by the walk that watches it again.
  Known TakeKnown(const std::string& rel, Identity identity);

 private:
  static std::size_t Index(Reason why) { return why == kOverLimit ? 0 : why == kDenied ? 1 : 2; }

  Clock now_;
  std::map<std::string, unsigned> waiting_;  // folder -> its reasons
  std::size_t counts_[3] = {0, 0, 0};
  std::size_t overLimitTold_ = 0;
  TimePoint due_{};
  bool armed_ = false;
  struct GivenUp {
    Identity identity;
    Known names;
  };
  std::map<std::string, GivenUp> known_;
};

}  // namespace pexa::win::dirchange

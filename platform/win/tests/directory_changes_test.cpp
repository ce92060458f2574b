#include "pexa/win/directory_changes.h"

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
#include <utility>
#include <vector>

#include "pexa/win/test_support/scoped_state_folder.h"

namespace pexa::win {
namespace {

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

std::vector<Record> Parse(const std::byte* buffer, std::uint32_t bytes) {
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

constexpr std::uint32_t kFiles = 0x11D;
constexpr std::uint32_t kFolders = 0x2;

void Touch(const fs::path& p, const std::string& text = "x") {
  std::ofstream(p) << text;
}

std::shared_ptr<DirectoryChangeHandle> OpenOk(const fs::path& root, std::uint32_t filter = 0) {
  WinError error = 99;
  auto h = DirectoryChangeHandle::Open(root.string(), error, filter);
  EXPECT_EQ(error, 0u);
  return h;
}

// Each handle opened without a filter, then with the filter of its reads (as
// the watch opens them, so that a folder-name handle asks the kernel for no
// writes): the same records either way.
TEST(DirectoryChangesTest, TranslationUnderBothFilters) {
  for (const bool filterAtOpen : {false, true}) {
    SCOPED_TRACE(filterAtOpen ? "filter given at the open" : "no filter at the open");
    test_support::ScopedStateFolder tmp;
    const fs::path root = tmp.path();
    fs::create_directories(root / "a");
    fs::create_directories(root / "out");
    Touch(root / "a" / "old.txt");
    Touch(root / "w.txt");
    fs::create_directories(root / "gone");
    fs::create_directories(root / "d");
    auto h = OpenOk(root, filterAtOpen ? kFiles : 0);
    auto f = OpenOk(root, filterAtOpen ? kFolders : 0);
    ASSERT_TRUE(h && f);
    Reader files(h, kFiles);
    Reader folders(f, kFolders);

    Touch(root / "n.txt");                                       // create
    Touch(root / "w.txt", "more");                               // write
    fs::permissions(root / "w.txt", fs::perms::owner_all);       // chmod
    fs::rename(root / "a" / "old.txt", root / "a" / "new.txt");  // rename in place
    fs::rename(root / "a" / "new.txt", root / "moved.txt");      // move between folders
    fs::create_directories(root / "m");                          // mkdir
    fs::remove(root / "gone");                                   // rmdir
    fs::rename(root / "d", root / "e");                          // folder rename
    Touch(root / "e" / "in.txt");                                // file in the renamed folder
    fs::remove(root / "n.txt");                                  // delete

    const std::set<Record> expectFiles = {
        {1, "n.txt"},     {3, "w.txt"},     {4, "a/old.txt"}, {5, "a/new.txt"},
        {4, "a/new.txt"}, {5, "moved.txt"}, {1, "e/in.txt"},  {2, "n.txt"},
    };
    auto got = files.Until([&](const std::vector<Record>& all) {
      std::set<Record> s(all.begin(), all.end());
      for (const auto& r : expectFiles) {
        if (!s.count(r)) return false;
      }
      return true;
    });
    std::set<Record> gotFiles(got.begin(), got.end());
    for (const auto& r : expectFiles) EXPECT_TRUE(gotFiles.count(r)) << r.action << " " << r.name;
    for (const auto& r : got) {  // folder name changes belong to the other filter
      if (r.name == "m" || r.name == "d" || r.name == "e" || r.name == "gone") {
        EXPECT_EQ(r.action, 3u) << r.name;
      }
    }

    const std::vector<Record> expectFolders = {{1, "m"}, {2, "gone"}, {4, "d"}, {5, "e"}};
    auto gotF = folders.Until([&](const std::vector<Record>& all) { return all.size() >= 4; });
    EXPECT_EQ(gotF, expectFolders);

    // Moves into and out of a watched tree.
    auto outHandle = OpenOk(root / "out", filterAtOpen ? kFiles : 0);
    Reader out(outHandle, kFiles);
    fs::rename(root / "moved.txt", root / "out" / "m.txt");
    fs::rename(root / "out" / "m.txt", root / "m2.txt");
    // A change after a move-out comes after it, although the move-out waits for
    // a move-in that never comes; and a rename pair keeps its place too.
    Touch(root / "out" / "after.txt", "");
    fs::rename(root / "out" / "after.txt", root / "out" / "renamed.txt");
    Touch(root / "out" / "last.txt", "");
    auto outGot = out.Until([](const std::vector<Record>& all) { return all.size() >= 6; });
    EXPECT_EQ(outGot, (std::vector<Record>{{1, "m.txt"},
                                           {2, "m.txt"},
                                           {1, "after.txt"},
                                           {4, "after.txt"},
                                           {5, "renamed.txt"},
                                           {1, "last.txt"}}));
  }
}

TEST(DirectoryChangesTest, CreatedFoldersAreWatchedAndReportedBeforeTheirFiles) {
  test_support::ScopedStateFolder tmp;
  const fs::path root = tmp.path();
  auto f = OpenOk(root);
  auto h = OpenOk(root);
  Reader folders(f, kFolders);
  Reader files(h, kFiles);
  for (int round = 0; round < 50; ++round) {
    const fs::path top = root / ("r" + std::to_string(round));
    fs::create_directories(top / "b" / "c");
    Touch(top / "b" / "c" / "f.txt");
  }
  auto got = folders.Until([](const std::vector<Record>& all) { return all.size() >= 150; });
  std::set<Record> s(got.begin(), got.end());
  for (int round = 0; round < 50; ++round) {
    const std::string top = "r" + std::to_string(round);
    EXPECT_TRUE(s.count({1, top}));
    EXPECT_TRUE(s.count({1, top + "/b"}));
    EXPECT_TRUE(s.count({1, top + "/b/c"}));
  }
  EXPECT_EQ(f->WatchedFolders(), 151u);
}

// A file that the listing of a new folder finds may have been made after a
// change elsewhere that was not read yet: it comes after that change. A file
// listed and then deleted keeps its add before its removal.
TEST(DirectoryChangesTest, AListedFileComesAfterTheChangesBeforeIt) {
  test_support::ScopedStateFolder tmp;
  const fs::path root = tmp.path();
  auto h = OpenOk(root);
  Reader files(h, kFiles);
  // Nothing is read before the first Next: the folder is not watched yet.
  fs::create_directories(root / "n");
  Touch(root / "before.txt", "");
  Touch(root / "n" / "f.txt", "");
  Touch(root / "n" / "brief.txt", "");
  auto got = files.Until([](const std::vector<Record>& all) { return all.size() >= 3; });
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (Record{1, "before.txt"}));  // the listing's own order is the folder's
  EXPECT_EQ(std::set<Record>(got.begin() + 1, got.end()),
            (std::set<Record>{{1, "n/brief.txt"}, {1, "n/f.txt"}}));
  fs::create_directories(root / "m");
  Touch(root / "m" / "g.txt", "");
  fs::remove(root / "m" / "g.txt");
  Touch(root / "last.txt", "");
  got = files.Until([](const std::vector<Record>& all) {
    return std::any_of(all.begin(), all.end(),
                       [](const Record& r) { return r.name == "last.txt"; });
  });
  const auto add = std::find(got.begin(), got.end(), Record{1, "m/g.txt"});
  const auto removal = std::find(got.begin(), got.end(), Record{2, "m/g.txt"});
  if (add != got.end()) EXPECT_LT(add - got.begin(), removal - got.begin());
}

TEST(DirectoryChangesTest, ManyRecordsOverSmallBuffersNoneLost) {
  test_support::ScopedStateFolder tmp;
  const fs::path root = tmp.path();
  auto h = OpenOk(root);
  Reader files(h, kFiles, 64 * 1024);
  constexpr int kCount = 15000;  // creates and deletes: 30,000 records
  for (int i = 0; i < kCount; ++i) {
    const fs::path p = root / ("file-with-a-long-name-" + std::to_string(i));
    Touch(p, "");
    fs::remove(p);
    // Drained into the handle's own queue long before the kernel's fills.
    if (i % 1000 == 999) h->Pump();
  }
  int reads = 0;
  std::vector<Record> all;
  while (all.size() < 2 * kCount) {
    auto r = files.Next();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->error, 0u);
    ASSERT_GT(r->bytes, 0u);
    ++reads;
    all.insert(all.end(), r->records.begin(), r->records.end());
  }
  EXPECT_GT(reads, 2);
  std::set<Record> s(all.begin(), all.end());
  EXPECT_EQ(s.size(), static_cast<std::size_t>(2 * kCount));
}

TEST(DirectoryChangesTest, KernelOverflowIsAZeroByteRead) {
  test_support::ScopedStateFolder tmp;
  const fs::path root = tmp.path();
  int limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  auto h = OpenOk(root);
  // Left undrained while more changes happen than the kernel keeps.
  for (int i = 0; i < limit / 2 + 100; ++i) {
    const fs::path p = root / std::to_string(i);
    Touch(p, "");
    fs::remove(p);
  }
  Reader files(h, kFiles);
  bool zero = false;
  for (int i = 0; i < 100 && !zero; ++i) {
    auto r = files.Next();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->error, 0u);
    zero = r->bytes == 0;
  }
  EXPECT_TRUE(zero);
  // Later changes still come.
  Touch(root / "after");
  auto got = files.Until([](const std::vector<Record>& all) {
    return std::find(all.begin(), all.end(), Record{1, "after"}) != all.end();
  });
  EXPECT_NE(std::find(got.begin(), got.end(), Record{1, "after"}), got.end());
}

TEST(DirectoryChangesTest, InvalidUtf8NameRoundTrips) {
  test_support::ScopedStateFolder tmp;
  const std::string bad = std::string("bad-") + '\xff' + '\xc3' + "-name";
  const std::u16string text = NameToRecordText(bad);
  EXPECT_NE(text.find(char16_t(0xDCFF)), std::u16string::npos);
  EXPECT_EQ(RecordTextToName(text), bad);
  EXPECT_EQ(RecordTextToName(NameToRecordText("é漢😀")), "é漢😀");
  auto h = OpenOk(tmp.path());
  Reader files(h, kFiles);
  Touch(tmp.path() / bad);
  auto got = files.Until([](const std::vector<Record>& all) { return !all.empty(); });
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], (Record{1, bad}));
}

TEST(DirectoryChangesTest, OpenErrors) {
  test_support::ScopedStateFolder tmp;
  Touch(tmp.path() / "file");
  const struct {
    fs::path path;
    WinError code;
  } cases[] = {
      {tmp.path() / "missing", 2},
      {tmp.path() / "missing" / "below", 3},
      {tmp.path() / "file", 267},
      {tmp.path() / "file" / "below", 3},
  };
  for (const auto& c : cases) {
    WinError error = 0;
    EXPECT_EQ(DirectoryChangeHandle::Open(c.path.string(), error), nullptr) << c.path;
    EXPECT_EQ(error, c.code) << c.path;
  }
}

TEST(DirectoryChangesTest, CancelCloseRootGoneAndInjectedOverflow) {
  test_support::ScopedStateFolder tmp;
  const fs::path root = tmp.path() / "w";
  fs::create_directories(root);
  auto h = OpenOk(root);
  {
    Reader r(h, kFiles);
    EXPECT_FALSE(r.Next(std::chrono::milliseconds(100)));  // pending
    EXPECT_TRUE(h->Cancel());
    EXPECT_FALSE(h->Cancel());
  }
  {
    std::vector<std::byte> buffer(4096);
    WinError got = 0;
    ASSERT_EQ(h->Read(buffer.data(), 4096, kFiles, [&](WinError e, std::uint32_t) { got = e; }),
              0u);
    EXPECT_EQ(h->Cancel(), true);
    EXPECT_EQ(got, 995u);
  }
  {
    Touch(root / "x");
    h->InjectOverflow();
    Reader r(h, kFiles);
    auto first = r.Next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->records, (std::vector<Record>{{1, "x"}, {3, "x"}}));
    auto second = r.Next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->bytes, 0u);
  }
  {
    Reader r(h, kFiles);
    fs::remove_all(root);
    auto got = r.Until([](const std::vector<Record>&) { return false; });
    auto last = r.Next();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->error, 5u);
  }
  {
    std::vector<std::byte> buffer(4096);
    WinError got = 0;
    ASSERT_EQ(h->Read(buffer.data(), 4096, kFiles, [&](WinError e, std::uint32_t) { got = e; }),
              0u);
    h->Close();
    EXPECT_EQ(got, 995u);
    EXPECT_EQ(h->Read(buffer.data(), 4096, kFiles, [](WinError, std::uint32_t) {}), 6u);
  }
}

// Records of every read until `enough` holds or no read completes in time;
// 0-byte reads (overflows) are counted, not ended on.
std::vector<Record> Gather(Reader& r, const std::function<bool(const std::vector<Record>&)>& enough,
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

bool HasAll(const std::vector<Record>& all, const std::vector<Record>& wanted) {
  const std::set<Record> s(all.begin(), all.end());
  return std::all_of(wanted.begin(), wanted.end(), [&](const Record& r) { return s.count(r); });
}

// What a table of folders lacks of `wanted`, for the failure message.
std::string Missing(const std::vector<Record>& all, const std::vector<Record>& wanted) {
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

// Folders moved out of the tree and straight back, within the time a move-out
// waits for its move-in: each is a removal and an addition, and once the
// move-out has been settled the folder (and the one below it) is still
// watched: files written in it afterwards are reported.
TEST(DirectoryChangesTest, AFolderMovedOutAndStraightBackStaysWatched) {
  test_support::ScopedStateFolder tmp;
  const fs::path root = tmp.path() / "w";
  const fs::path outside = tmp.path() / "out";
  constexpr int kMoved = 25;
  for (int i = 0; i < kMoved; ++i) fs::create_directories(root / ("d" + std::to_string(i)) / "s");
  fs::create_directories(outside);
  auto h = OpenOk(root);
  Reader r(h, kFiles | kFolders);
  std::vector<Record> settled;
  for (int i = 0; i < kMoved; ++i) {
    const std::string d = "d" + std::to_string(i);
    fs::rename(root / d, outside / d);
    fs::rename(outside / d, root / d);
    settled.push_back({2, d});
    settled.push_back({1, d});
  }
  auto got = Gather(r, [&](const std::vector<Record>& all) { return HasAll(all, settled); });
  ASSERT_TRUE(HasAll(got, settled)) << Missing(got, settled);

  std::vector<Record> written;
  for (int i = 0; i < kMoved; ++i) {
    const std::string d = "d" + std::to_string(i);
    Touch(root / d / "f.txt", "");
    Touch(root / d / "s" / "g.txt", "");
    written.push_back({1, d + "/f.txt"});
    written.push_back({1, d + "/s/g.txt"});
  }
  got = Gather(r, [&](const std::vector<Record>& all) { return HasAll(all, written); });
  EXPECT_TRUE(HasAll(got, written)) << Missing(got, written);
}

// A real overflow of the kernel's queue while new folders were made: their
// creations are among the lost events. The read after the overflow's 0-byte
// read finds them watched: files written in them are reported.
TEST(DirectoryChangesTest, FoldersMadeWhileTheKernelOverflowedAreWatched) {
  test_support::ScopedStateFolder tmp;
  const fs::path root = tmp.path();
  int limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  fs::create_directories(root / "fill");
  auto h = OpenOk(root);
  // Left undrained: the kernel's queue fills, then the folders' creations go.
  for (int i = 0; i < limit + 10; ++i) Touch(root / "fill" / std::to_string(i), "");
  constexpr int kMade = 30;
  for (int i = 0; i < kMade; ++i) fs::create_directories(root / ("n" + std::to_string(i)) / "s");
  Reader r(h, kFiles);
  int overflows = 0;
  Gather(r, [&](const std::vector<Record>&) { return overflows > 0; }, &overflows);
  ASSERT_EQ(overflows, 1);

  std::vector<Record> written;
  for (int i = 0; i < kMade; ++i) {
    const std::string d = "n" + std::to_string(i);
    Touch(root / d / "f.txt", "");
    Touch(root / d / "s" / "g.txt", "");
    written.push_back({1, d + "/f.txt"});
    written.push_back({1, d + "/s/g.txt"});
  }
  auto got = Gather(r, [&](const std::vector<Record>& all) { return HasAll(all, written); });
  EXPECT_TRUE(HasAll(got, written)) << Missing(got, written);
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

// The notices a handle gives, by their code text.
struct NoticeLog {
  std::mutex mutex;
  std::vector<std::string> codes;
  std::size_t Count(const std::string& code) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), code));
  }
};

void Listen(DirectoryChangeHandle& h, NoticeLog& log) {
  h.SetNoticeSink([&log](const DirectoryChangeHandle::Notice& n) {
    std::lock_guard lock(log.mutex);
    log.codes.push_back(n.codeText);
  });
}

// Two handles on one root at a watch limit that the first handle's walk
// meets: in every order of their opens (and with the first one's retry run
// before the second opens), both open on the root, each tells the limit,
// and once the limit is raised both watch every folder.
TEST(DirectoryChangesTest, BothHandlesOpenAtAWatchLimitTheirTreeMeets) {
  const struct {
    const char* name;
    bool filesFirst;
    bool retryBetween;  // the first handle's retry runs before the second opens
  } rows[] = {
      {"files handle first", true, false},
      {"folders handle first", false, false},
      {"files handle first, its retry before the second", true, true},
      {"folders handle first, its retry before the second", false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::ScopedStateFolder tmp;
    const fs::path root = tmp.path();
    constexpr int kTop = 10;
    for (int i = 0; i < kTop; ++i) {
      for (int j = 0; j < 3; ++j) {
        fs::create_directories(root / ("p" + std::to_string(i)) / ("s" + std::to_string(j)));
      }
    }
    constexpr std::size_t kAll = 1 + kTop * 4;
    ScriptedLimit limit(12);
    const std::uint32_t order[2] = {row.filesFirst ? kFiles : kFolders,
                                    row.filesFirst ? kFolders : kFiles};
    std::shared_ptr<DirectoryChangeHandle> handles[2];
    NoticeLog logs[2];
    for (int k = 0; k < 2; ++k) {
      WinError error = 99;
      handles[k] = DirectoryChangeHandle::Open(root.string(), error, order[k], limit.Services());
      ASSERT_EQ(error, 0u) << "handle " << k;
      ASSERT_TRUE(handles[k]);
      Listen(*handles[k], logs[k]);
      if (k == 0 && row.retryBetween) {
        limit.Advance(std::chrono::seconds(1));
        handles[0]->Pump();
      }
    }
    for (int k = 0; k < 2; ++k) handles[k]->Pump();
    EXPECT_GE(logs[0].Count("WATCH_LIMIT"), 1u);
    EXPECT_GE(logs[1].Count("WATCH_LIMIT"), 1u);
    EXPECT_LE(handles[0]->WatchedFolders() + handles[1]->WatchedFolders(), 12u);

    limit.Raise(1000);
    limit.Advance(std::chrono::seconds(1));
    for (int k = 0; k < 2; ++k) handles[k]->Pump();
    EXPECT_EQ(handles[0]->WatchedFolders(), kAll);
    EXPECT_EQ(handles[1]->WatchedFolders(), kAll);
  }
}

// Folders watched late once the limit is raised report what they hold as
// often as a new folder's walk does, once, also with a sibling whose name
// extends a left-out folder's by a byte below "/" ("x-1" sorts between "x"
// and "x/y").
TEST(DirectoryChangesTest, FoldersWatchedLateReportWhatTheyHoldOnce) {
  const struct {
    const char* name;
    std::vector<std::string> siblings;
  } rows[] = {
      {"no sibling", {}},
      {"sibling x-1", {"x-1"}},
      {"siblings x-1, x.a, x+b", {"x-1", "x.a", "x+b"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::ScopedStateFolder tmp;
    const fs::path root = tmp.path();
    fs::create_directories(root / "x" / "y" / "z");
    Touch(root / "x" / "h.txt");
    Touch(root / "x" / "y" / "f.txt");
    std::vector<Record> wanted = {{1, "x/h.txt"}, {1, "x/y"}, {1, "x/y/f.txt"}, {1, "x/y/z"}};
    for (const std::string& sibling : row.siblings) {
      fs::create_directories(root / sibling);
      Touch(root / sibling / "g.txt");
      wanted.push_back({1, sibling + "/g.txt"});
    }
    ScriptedLimit limit(1);  // the root alone
    WinError error = 99;
    auto h = DirectoryChangeHandle::Open(root.string(), error, 0, limit.Services());
    ASSERT_EQ(error, 0u);
    EXPECT_EQ(h->WatchedFolders(), 1u);
    Reader r(h, kFiles | kFolders);
    limit.Raise(1000);
    limit.Advance(std::chrono::seconds(1));
    auto got = Gather(r, [&](const std::vector<Record>& all) { return HasAll(all, wanted); });
    // Whatever else the retry's drain queued comes in the next read.
    if (auto more = r.Next(std::chrono::milliseconds(100))) {
      got.insert(got.end(), more->records.begin(), more->records.end());
    }
    std::sort(got.begin(), got.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(got, wanted);
    EXPECT_EQ(h->WatchedFolders(), 4u + row.siblings.size());
  }
}

// A chain of 40 levels, each with two side folders of one sub-folder: the
// path of level `level` and the count of folders below the root.
constexpr int kChain = 40;
fs::path ChainLevel(const fs::path& root, int level) {
  fs::path p = root;
  for (int i = 1; i <= level; ++i) p /= "l" + std::to_string(i);
  return p;
}
std::size_t MakeChain(const fs::path& root) {
  for (int i = 1; i <= kChain; ++i) {
    const fs::path level = ChainLevel(root, i);
    fs::create_directories(level / ("a" + std::to_string(i)) / "c");
    fs::create_directories(level / ("b" + std::to_string(i)) / "c");
  }
  return kChain * 5;
}

// The open's walk of a deep chain while a level above the walk is renamed
// (held where it opens level 30): no folder is lost, and a file written in
// each side folder afterwards is reported under the new name.
TEST(DirectoryChangesTest, ARenameAboveADeepWalkLosesNoFolder) {
  for (const int renamed : {1, 5, 20, 29}) {
    SCOPED_TRACE("level " + std::to_string(renamed) + " renamed");
    test_support::ScopedStateFolder tmp;
    const fs::path root = tmp.path();
    const std::size_t all = MakeChain(root);
    const fs::path from = ChainLevel(root, renamed);
    const fs::path to = from.parent_path() / ("moved" + std::to_string(renamed));
    bool done = false;
    DirectoryChangeServices services;
    services.openAt = [&](int dir, const char* path, int flags) {
      if (!done && std::string_view(path) == "l30") {
        done = true;
        fs::rename(from, to);
      }
      return openat(dir, path, flags);
    };
    WinError error = 99;
    auto h = DirectoryChangeHandle::Open(root.string(), error, 0, services);
    ASSERT_EQ(error, 0u);
    ASSERT_TRUE(done);
    Reader r(h, kFiles);
    std::vector<Record> wanted;
    for (int i = 1; i <= kChain; ++i) {
      fs::path level = ChainLevel(root, i);
      if (i >= renamed) {
        level = to / fs::relative(level, from);
      }
      const std::string side = "a" + std::to_string(i);
      Touch(level / side / "c" / "w.txt");
      wanted.push_back({1, fs::relative(level / side / "c" / "w.txt", root).string()});
    }
    auto got = Gather(r, [&](const std::vector<Record>& all) { return HasAll(all, wanted); });
    EXPECT_TRUE(HasAll(got, wanted)) << Missing(got, wanted);
    EXPECT_EQ(h->WatchedFolders(), all + 1);
  }
}

// Level 20 of a deep chain moved out of the tree and a link to it put in its
// place while the folders below level 1 are left out at the watch limit:
// once the limit is raised, the retries watch the tree and nothing through
// the link, and writes in the folders moved out are not reported.
TEST(DirectoryChangesTest, ALinkInPlaceOfALevelLeadsNoWalkOutOfTheTree) {
  test_support::ScopedStateFolder tmp;
  const fs::path root = tmp.path() / "w";
  const fs::path outside = tmp.path() / "out";
  MakeChain(root);
  fs::create_directories(outside);
  ScriptedLimit limit(1);
  WinError error = 99;
  auto h = DirectoryChangeHandle::Open(root.string(), error, 0, limit.Services());
  ASSERT_EQ(error, 0u);
  fs::rename(ChainLevel(root, 20), outside / "l20");
  fs::create_directory_symlink(outside / "l20", ChainLevel(root, 20));
  limit.Raise(100000);
  Reader r(h, kFiles | kFolders);
  for (int round = 0; round < 4; ++round) {
    limit.Advance(std::chrono::seconds(1));
    r.Next(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(h->WatchedFolders(), 1u + 19 * 5);
  // Writes outside, then one inside that ends the gathering.
  for (const auto& e : fs::recursive_directory_iterator(outside)) {
    if (e.is_directory()) Touch(e.path() / "w.txt");
  }
  Touch(ChainLevel(root, 19) / "last.txt");
  const std::string last = fs::relative(ChainLevel(root, 19) / "last.txt", root).string();
  auto got = Gather(r, [&](const std::vector<Record>& all) {
    return std::any_of(all.begin(), all.end(), [&](const Record& x) { return x.name == last; });
  });
  const std::string through = fs::relative(ChainLevel(root, 20), root).string() + "/";
  std::vector<std::string> outsideNames;
  for (const Record& x : got) {
    if (x.name.starts_with(through)) outsideNames.push_back(x.name);
  }
  EXPECT_TRUE(outsideNames.empty())
      << outsideNames.size() << " records from outside, first " << outsideNames.front();
}

// Folders made while no descriptor is free (the root's reopen and the
// folders' own opens fail with EMFILE): each is named once in a notice, and
// once descriptors are free again the retry watches them and reports their
// files, without a notice more.
TEST(DirectoryChangesTest, FoldersPutOffForWantOfDescriptorsAreWatchedLater) {
  test_support::ScopedStateFolder tmp;
  const fs::path root = tmp.path();
  ScriptedLimit limit(100000);
  DirectoryChangeServices services = limit.Services();
  bool exhausted = false;
  services.openAt = [&](int dir, const char* path, int flags) {
    const std::string_view p = path;
    if (exhausted && (dir == AT_FDCWD || p.starts_with("n"))) {
      errno = EMFILE;
      return -1;
    }
    return openat(dir, path, flags);
  };
  WinError error = 99;
  auto h = DirectoryChangeHandle::Open(root.string(), error, 0, services);
  ASSERT_EQ(error, 0u);
  NoticeLog log;
  Listen(*h, log);
  Reader r(h, kFiles | kFolders);
  exhausted = true;
  constexpr int kMade = 10;
  std::vector<Record> folders;
  std::vector<Record> files;
  for (int i = 0; i < kMade; ++i) {
    const std::string d = "n" + std::to_string(i);
    fs::create_directories(root / d / "s");
    Touch(root / d / "f.txt");
    Touch(root / d / "s" / "g.txt");
    folders.push_back({1, d});
    files.push_back({1, d + "/f.txt"});
    files.push_back({1, d + "/s/g.txt"});
  }
  auto got = Gather(r, [&](const std::vector<Record>& all) { return HasAll(all, folders); });
  EXPECT_TRUE(HasAll(got, folders)) << Missing(got, folders);
  EXPECT_EQ(log.Count("UNWATCHED"), static_cast<std::size_t>(kMade));
  limit.Advance(std::chrono::seconds(1));  // still none free: tried, and told no more
  r.Next(std::chrono::milliseconds(50));
  EXPECT_EQ(log.Count("UNWATCHED"), static_cast<std::size_t>(kMade));

  exhausted = false;
  limit.Advance(std::chrono::seconds(1));
  got = Gather(r, [&](const std::vector<Record>& all) { return HasAll(all, files); });
  EXPECT_TRUE(HasAll(got, files)) << Missing(got, files);
  EXPECT_EQ(h->WatchedFolders(), 1u + 2 * kMade);
  EXPECT_EQ(log.Count("UNWATCHED"), static_cast<std::size_t>(kMade));
}

}  // namespace
}  // namespace pexa::win

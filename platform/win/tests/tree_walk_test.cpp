#include "tree_walk.h"

#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include "change_state.h"
#include "change_test_support.h"
#include "pexa/win/test_support/scoped_state_folder.h"

// The tree walk: what one walk returns, renames above a deep walk, links in
// place of a level, and watches without /proc.

namespace pexa::win {
namespace {

using namespace change_test;

// The open's walk of a deep chain while a level above the walk is renamed
// (held where it opens level 30), at every level above it: no folder is lost, and a file written in
// each side folder afterwards is reported under the new name.
TEST(TreeWalkTest, ARenameAboveADeepWalkLosesNoFolder) {
  for (int renamed = 1; renamed < 30; ++renamed) {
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
TEST(TreeWalkTest, ALinkInPlaceOfALevelLeadsNoWalkOutOfTheTree) {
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

// Without /proc (a watch through the descriptor fails as if it were
// missing), folders are watched by their paths: the tree and the folders
// made in it are watched, and their changes reported.
TEST(TreeWalkTest, WithoutProcFoldersAreWatchedByPath) {
  test_support::ScopedStateFolder tmp;
  const fs::path root = tmp.path();
  fs::create_directories(root / "a" / "b");
  std::set<std::string> byPath;
  DirectoryChangeServices services;
  services.addWatch = [&](int ifd, const char* path, std::uint32_t mask) {
    if (std::string_view(path).starts_with("/proc/")) {
      errno = ENOENT;
      return -1;
    }
    byPath.insert(path);
    return inotify_add_watch(ifd, path, mask);
  };
  WinError error = 99;
  auto h = DirectoryChangeHandle::Open(root.string(), error, 0, services);
  ASSERT_EQ(error, 0u);
  EXPECT_EQ(h->WatchedFolders(), 3u);
  EXPECT_EQ(byPath, (std::set<std::string>{root.string(), (root / "a").string(),
                                           (root / "a" / "b").string()}));
  Reader r(h, kFiles | kFolders);
  fs::create_directories(root / "n" / "m");
  Touch(root / "a" / "b" / "f.txt");
  const std::vector<Record> first = {{1, "n"}, {1, "n/m"}, {1, "a/b/f.txt"}};
  auto got = Gather(r, [&](const std::vector<Record>& all) { return HasAll(all, first); });
  EXPECT_TRUE(HasAll(got, first)) << Missing(got, first);
  Touch(root / "n" / "m" / "g.txt");
  const std::vector<Record> second = {{1, "n/m/g.txt"}};
  got = Gather(r, [&](const std::vector<Record>& all) { return HasAll(all, second); });
  EXPECT_TRUE(HasAll(got, second)) << Missing(got, second);
  EXPECT_EQ(h->WatchedFolders(), 5u);
}

}  // namespace
}  // namespace pexa::win

namespace pexa::win {
namespace {

using namespace change_test;

// A folder left out (at the watch limit, or for want of descriptors) moved
// out of the tree and a link to it put in its place: the retry that watches
// it late follows no link, and reports nothing from outside the tree.
TEST(TreeWalkTest, ALinkInPlaceOfAFolderLeftOutLeadsNoRetryOutOfTheTree) {
  const struct {
    const char* name;
    bool descriptors;  // left out for want of descriptors, not at the limit
  } rows[] = {{"late walk", false}, {"descriptor retry", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::ScopedStateFolder tmp;
    const fs::path root = tmp.path() / "w";
    const fs::path outside = tmp.path() / "out";
    fs::create_directories(root / "keep");
    fs::create_directories(outside);
    ScriptedLimit limit(row.descriptors ? 100000 : 2);  // the root and "keep"
    DirectoryChangeServices services = limit.Services();
    bool exhausted = false;
    RefuseOpensWhileExhausted(services, exhausted, "d");
    WinError error = 99;
    auto h = DirectoryChangeHandle::Open(root.string(), error, 0, services);
    ASSERT_EQ(error, 0u);
    Reader r(h, kFiles | kFolders);
    exhausted = row.descriptors;
    fs::create_directories(root / "d" / "s");
    Touch(root / "d" / "f.txt");
    const std::vector<Record> made = {{1, "d"}};
    auto got = Gather(r, [&](const std::vector<Record>& all) { return HasAll(all, made); });
    ASSERT_TRUE(HasAll(got, made)) << Missing(got, made);
    EXPECT_EQ(h->WatchedFolders(), 2u);
    fs::rename(root / "d", outside / "d");
    fs::create_directory_symlink(outside / "d", root / "d");
    exhausted = false;
    limit.Raise(100000);
    for (int round = 0; round < 3; ++round) {
      limit.Advance(std::chrono::seconds(1));
      if (auto more = r.Next(std::chrono::milliseconds(50))) {
        got.insert(got.end(), more->records.begin(), more->records.end());
      }
    }
    Touch(outside / "d" / "s" / "late.txt");
    Touch(root / "keep" / "last.txt");
    auto rest = Gather(r, [&](const std::vector<Record>& all) {
      return std::any_of(all.begin(), all.end(),
                         [&](const Record& x) { return x.name == "keep/last.txt"; });
    });
    got.insert(got.end(), rest.begin(), rest.end());
    std::vector<std::string> through;
    for (const Record& x : got) {
      if (x.name.starts_with("d/")) through.push_back(x.name);
    }
    EXPECT_TRUE(through.empty()) << through.size() << " records through the link, first "
                                 << through.front();
    EXPECT_EQ(h->WatchedFolders(), 2u);
  }
}

}  // namespace
}  // namespace pexa::win

namespace pexa::win {
namespace {

using namespace change_test;

// openat2 refused, by a kernel without it or by a system-call filter: a
// folder made after the open is opened a component at a time, watched and
// walked.
TEST(TreeWalkTest, FoldersAreOpenedAComponentAtATimeWhenOpenat2IsRefused) {
  const struct {
    const char* name;
    int refusal;
  } rows[] = {{"no openat2", ENOSYS}, {"a filter refuses it", EPERM}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::ScopedStateFolder tmp;
    const fs::path root = tmp.path();
    DirectoryChangeServices services;
    int refused = 0;
    services.openAt2 = [&](int, const char*, int, std::uint64_t) {
      ++refused;
      errno = row.refusal;
      return -1;
    };
    WinError error = 99;
    auto h = DirectoryChangeHandle::Open(root.string(), error, 0, services);
    ASSERT_EQ(error, 0u);
    NoticeLog log;
    Listen(*h, log);
    Reader r(h, kFiles | kFolders);
    fs::create_directories(root / "n" / "m");
    Touch(root / "n" / "m" / "f.txt");
    const std::vector<Record> wanted = {{1, "n"}, {1, "n/m"}, {1, "n/m/f.txt"}};
    auto got = Gather(r, [&](const std::vector<Record>& all) { return HasAll(all, wanted); });
    EXPECT_TRUE(HasAll(got, wanted)) << Missing(got, wanted);
    EXPECT_GE(refused, 1);
    EXPECT_EQ(log.Count("UNWATCHED"), 0u);
    EXPECT_EQ(h->WatchedFolders(), 3u);
  }
}

// A deep level that the walk cannot reopen (its sub-folder moved away, and
// a level above it renamed): the level is named in one notice, with the
// system's text, and its sub-folders left are watched by the retry, at
// their new paths.
TEST(TreeWalkTest, ALevelThatCannotBeReopenedIsToldOnceAndRetried) {
  test_support::ScopedStateFolder tmp;
  const fs::path root = tmp.path();
  const std::size_t all = MakeChain(root);
  // Each level wide enough that sub-folders are left when it cannot be
  // reopened.
  for (int i = 18; i <= kChain; ++i) {
    for (int k = 0; k < 5; ++k) {
      fs::create_directories(ChainLevel(root, i) / ("w" + std::to_string(k)));
    }
  }
  const std::size_t wide = all + (kChain - 17) * 5;
  ScriptedLimit limit(100000);
  DirectoryChangeServices services = limit.Services();
  bool done = false;
  services.openAt = [&](int dir, const char* path, int flags) {
    if (!done && std::string_view(path) == "l30") {
      done = true;
      fs::rename(ChainLevel(root, 30), root / "x");
      fs::rename(ChainLevel(root, 20), ChainLevel(root, 19) / "moved20");
      return openat(AT_FDCWD, (root / "x").c_str(), flags);
    }
    return openat(dir, path, flags);
  };
  std::mutex mutex;
  std::vector<DirectoryChangeHandle::Notice> notices;
  WinError error = 99;
  auto h = DirectoryChangeHandle::Open(root.string(), error, 0, services);
  ASSERT_EQ(error, 0u);
  ASSERT_TRUE(done);
  h->SetNoticeSink([&](const DirectoryChangeHandle::Notice& n) {
    std::lock_guard lock(mutex);
    notices.push_back(n);
  });
  Reader r(h, kFiles);
  r.Next(std::chrono::milliseconds(100));  // the renames
  for (int round = 0; round < 3; ++round) {
    limit.Advance(std::chrono::seconds(1));
    r.Next(std::chrono::milliseconds(50));
  }
  std::lock_guard lock(mutex);
  ASSERT_FALSE(notices.empty());
  std::set<std::string> named;
  for (const auto& n : notices) {
    EXPECT_EQ(n.codeText, "UNWATCHED");
    EXPECT_EQ(n.reason.substr(n.reason.find(": ") + 2), SystemMessage(n.code)) << n.reason;
    EXPECT_TRUE(named.insert(n.reason).second) << "told twice: " << n.reason;
  }
  // One notice a level at most: levels 18 to 29 are the ones reopened.
  EXPECT_LE(notices.size(), 12u);
  EXPECT_EQ(h->WatchedFolders(), wide + 1);
}

}  // namespace
}  // namespace pexa::win

namespace pexa::win {
namespace {

using namespace change_test;

// Level 20 of a deep chain moved out of the tree while the open's walk is
// below it (at level 30), with a link put in its place or not: nothing in
// the moved tree stays watched, and writes there report nothing, while the
// tree left behind is watched whole.
TEST(TreeWalkTest, ALevelMovedOutDuringTheWalkReportsNothingFromOutside) {
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link in its place" : "nothing in its place");
    test_support::ScopedStateFolder tmp;
    const fs::path root = tmp.path() / "w";
    const fs::path outside = tmp.path() / "out";
    MakeChain(root);
    fs::create_directories(outside);
    bool done = false;
    DirectoryChangeServices services;
    services.openAt = [&](int dir, const char* path, int flags) {
      if (!done && std::string_view(path) == "l30") {
        done = true;
        fs::rename(ChainLevel(root, 20), outside / "l20");
        if (link) fs::create_directory_symlink(outside / "l20", ChainLevel(root, 20));
      }
      return openat(dir, path, flags);
    };
    WinError error = 99;
    auto h = DirectoryChangeHandle::Open(root.string(), error, 0, services);
    ASSERT_EQ(error, 0u);
    ASSERT_TRUE(done);
    Reader r(h, kFiles | kFolders);
    for (const auto& e : fs::recursive_directory_iterator(outside)) {
      if (e.is_directory()) Touch(e.path() / "out.txt");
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
    EXPECT_EQ(h->WatchedFolders(), 1u + 19 * 5);
  }
}

}  // namespace
}  // namespace pexa::win

namespace pexa::win::dirchange {
namespace {

namespace fs = std::filesystem;
using change_test::ScriptedLimit;
using change_test::Touch;

// The walk as an object, over injected services, a folder tree and a retry
// of the test's own: what one walk of `a` returns, what it leaves waiting
// and how many watches it holds, for a tree of a/f.txt, a/b/g.txt and
// a/b/c/, with a link a/l to a folder outside.
TEST(TreeWalkTest, AWalkReturnsWhatItFound) {
  const struct {
    const char* name;
    std::size_t limit;  // watches the services allow
    bool report;
    bool late;
    bool linkInPlace;  // a itself a link to a folder outside
    std::vector<std::string> folders;
    std::vector<std::string> files;
    bool limitMet;
    std::vector<std::string> waiting;  // left out at the limit
    std::size_t watches;
  } rows[] = {
      {"for changes",
       100,
       true,
       false,
       false,
       {"a/b", "a/b/c"},
       {"a/f.txt", "a/l", "a/b/g.txt"},
       false,
       {},
       3},
      {"reporting nothing", 100, false, false, false, {}, {}, false, {}, 3},
      {"the limit met: the folders below are listed, not reported",
       1,
       true,
       false,
       false,
       {"a/b"},
       {"a/f.txt", "a/l"},
       false,
       {"a/b"},
       1},
      {"a late walk ends where the limit holds again",
       1,
       true,
       true,
       false,
       {"a/b"},
       {"a/f.txt", "a/l"},
       true,
       {"a/b"},
       1},
      {"a link in place of the walked folder leads nowhere",
       100,
       true,
       false,
       true,
       {},
       {},
       false,
       {},
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::ScopedStateFolder tmp;
    const fs::path top = tmp.path() / "w";
    const fs::path outside = tmp.path() / "out";
    fs::create_directories(outside / "x");
    Touch(outside / "x" / "o.txt");
    if (row.linkInPlace) {
      fs::create_directories(top);
      fs::create_directory_symlink(outside, top / "a");
    } else {
      fs::create_directories(top / "a" / "b" / "c");
      Touch(top / "a" / "f.txt");
      Touch(top / "a" / "b" / "g.txt");
      fs::create_directory_symlink(outside, top / "a" / "l");
    }
    ScriptedLimit limit(row.limit);
    DirectoryChangeServices services = limit.Services();
    services.openAt = [](int dir, const char* path, int flags) { return openat(dir, path, flags); };
    services.openAt2 = [](int dir, const char* path, int flags, std::uint64_t resolve) {
      open_how how{};
      how.flags = static_cast<std::uint64_t>(flags);
      how.resolve = resolve;
      return static_cast<int>(syscall(SYS_openat2, dir, path, &how, sizeof how));
    };
    struct stat st {};
    ASSERT_EQ(stat(top.c_str(), &st), 0);
    const Root root{top.string(), -1, {st.st_dev, st.st_ino}};
    FolderTree folders;
    LimitRetry retry(services.now);
    std::vector<DirectoryChangeHandle::Notice> notices;
    std::vector<int> claimed;
    const int ifd = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(ifd, 0);
    TreeWalk walk(services, root, kWatchMask, folders, retry, notices,
                  {[&](int wd) { claimed.push_back(wd); },
                   [](int, const std::vector<int>&) { FAIL() << "no level left the tree"; }},
                  true);
    const TreeWalk::Found found = walk.Walk(ifd, "a", row.report, row.late);
    const auto names = [](const std::vector<Change>& changes) {
      std::vector<std::string> out;
      for (const Change& c : changes) out.push_back(c.name);
      std::sort(out.begin(), out.end());
      return out;
    };
    std::vector<std::string> files = row.files;
    std::sort(files.begin(), files.end());
    EXPECT_EQ(names(found.folders), row.folders);
    EXPECT_EQ(names(found.files), files);
    EXPECT_EQ(found.limitMet, row.limitMet);
    EXPECT_EQ(retry.Outermost(LimitRetry::kOverLimit), row.waiting);
    EXPECT_EQ(claimed.size(), row.watches);
    EXPECT_EQ(folders.size(), row.watches);
    EXPECT_TRUE(notices.empty());
    close(ifd);
  }
}

}  // namespace
}  // namespace pexa::win::dirchange

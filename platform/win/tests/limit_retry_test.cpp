#include "limit_retry.h"

#include <atomic>
#include <future>
#include <thread>

#include "change_test_support.h"
#include "pexa/win/test_support/scoped_state_folder.h"

// The limit retry: folders left out at the watch limit or for want of
// descriptors, watched once they can be, and the watches two handles of one
// root give each other.

namespace pexa::win {
namespace {

using namespace change_test;

// The key both handles of one watch pass to Open.
constexpr std::uintptr_t kWatch = 1;

// Two handles on one root at a watch limit that the first handle's walk
// meets: in every order of their opens (and with the first one's retry run
// before the second opens), both open on the root, each tells the limit,
// and once the limit is raised both watch every folder.
TEST(LimitRetryTest, BothHandlesOpenAtAWatchLimitTheirTreeMeets) {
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
      handles[k] =
          DirectoryChangeHandle::Open(root.string(), error, order[k], limit.Services(), kWatch);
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
TEST(LimitRetryTest, FoldersWatchedLateReportWhatTheyHoldOnce) {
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

// Folders made while no descriptor is free (the root's reopen and the
// folders' own opens fail with EMFILE): each is named once in a notice, and
// once descriptors are free again the retry watches them and reports their
// files, without a notice more.
TEST(LimitRetryTest, FoldersPutOffForWantOfDescriptorsAreWatchedLater) {
  test_support::ScopedStateFolder tmp;
  const fs::path root = tmp.path();
  ScriptedLimit limit(100000);
  DirectoryChangeServices services = limit.Services();
  bool exhausted = false;
  RefuseOpensWhileExhausted(services, exhausted, "n");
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

// A second handle whose root meets the limit while a first, complete handle
// holds the tree: the other handle of the first's own watch takes a watch
// from it, and the first, once it watches that folder again, reports only
// what it had not reported; a handle of another watch takes nothing, fails
// to open at the limit (its loop tries again), and opens once the limit
// allows. Either way the first reports each file once.
TEST(LimitRetryTest, ARootAtTheLimitTakesAWatchOnlyFromTheOtherHandleOfItsWatch) {
  const struct {
    const char* name;
    std::uintptr_t secondWatch;
  } rows[] = {
      {"the other handle of its watch", kWatch},
      {"a handle of another watch", kWatch + 1},
      {"a handle of no watch", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::ScopedStateFolder tmp;
    const fs::path root = tmp.path();
    fs::create_directories(root / "a" / "b" / "c");
    ScriptedLimit limit(4);  // the first handle's tree, whole
    WinError error = 99;
    auto first =
        DirectoryChangeHandle::Open(root.string(), error, kFiles, limit.Services(), kWatch);
    ASSERT_EQ(error, 0u);
    EXPECT_EQ(first->WatchedFolders(), 4u);
    NoticeLog log;
    Listen(*first, log);
    Reader r(first, kFiles);
    Touch(root / "a" / "b" / "c" / "f.txt");
    const std::vector<Record> before = {{1, "a/b/c/f.txt"}};
    // The adds of what the first handle reports (a write's modification
    // aside).
    const auto adds = [](std::vector<Record> all) {
      std::erase_if(all, [](const Record& x) { return x.action != 1; });
      return all;
    };
    auto got = Gather(r, [&](const std::vector<Record>& all) { return HasAll(all, before); });
    ASSERT_EQ(adds(got), before);

    const bool same = row.secondWatch == kWatch;
    auto second = DirectoryChangeHandle::Open(root.string(), error, kFolders, limit.Services(),
                                              row.secondWatch);
    EXPECT_EQ(error, same ? 0u : 1450u);
    EXPECT_EQ(second != nullptr, same);
    first->Pump();
    EXPECT_EQ(log.Count("WATCH_LIMIT"), same ? 1u : 0u);
    EXPECT_EQ(first->WatchedFolders(), same ? 3u : 4u);
    Touch(root / "a" / "b" / "c" / "g.txt");

    limit.Raise(1000);
    limit.Advance(std::chrono::seconds(1));
    if (!same) {
      second = DirectoryChangeHandle::Open(root.string(), error, kFolders, limit.Services(),
                                           row.secondWatch);
      EXPECT_EQ(error, 0u);
    }
    const std::vector<Record> after = {{1, "a/b/c/g.txt"}};
    got = Gather(r, [&](const std::vector<Record>& all) { return HasAll(all, after); });
    if (auto more = r.Next(std::chrono::milliseconds(100))) {
      got.insert(got.end(), more->records.begin(), more->records.end());
    }
    EXPECT_EQ(adds(got), after);
    EXPECT_EQ(first->WatchedFolders(), 4u);
    ASSERT_TRUE(second);
    second->Pump();
    EXPECT_EQ(second->WatchedFolders(), 4u);
  }
}

// A folder whose watch its handle gave up to the other handle of its watch,
// changed while it was not watched, then watched again (by the retry once
// the limit is raised, or by the walk of its new name when it was renamed
// meanwhile): what changed in it is reported from what it held when it was
// given up (names gone, names that lead elsewhere now, files written, new
// names), and nothing it held unchanged; what was made just before the give,
// and not yet read, comes too. A walk of a renamed folder adds nothing (the
// new name's walk in the addon does; so a queued add under the old name goes
// with the rename).
TEST(LimitRetryTest, AFolderGivenUpReportsWhatChangedInItOnceWatchedAgain) {
  const struct {
    const char* name;
    std::uint32_t giver;  // the filter of the handle that gives its watch
    bool renamed;         // the folder is renamed before the limit is raised
    std::vector<Record> wanted;
  } rows[] = {
      {"the files handle gives, its retry watches again",
       kFiles,
       false,
       {{1, "a/b/c/early.txt"},
        {2, "a/b/c/gone.txt"},
        {3, "a/b/c/written.txt"},
        {2, "a/b/c/replaced.txt"},
        {1, "a/b/c/replaced.txt"},
        {1, "a/b/c/new/inner.txt"}}},
      {"the folders handle gives, its retry watches again",
       kFolders,
       false,
       {{1, "a/b/c/early"},
        {2, "a/b/c/old"},
        {2, "a/b/c/redone"},
        {1, "a/b/c/redone"},
        {1, "a/b/c/new"}}},
      {"the files handle gives, the folder is renamed",
       kFiles,
       true,
       {{2, "a/b/c2/gone.txt"},
        {3, "a/b/c2/written.txt"},
        {2, "a/b/c2/replaced.txt"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::ScopedStateFolder tmp;
    const fs::path root = tmp.path();
    const fs::path c = root / "a" / "b" / "c";
    fs::create_directories(c / "old");
    fs::create_directories(c / "redone");
    for (const char* name : {"known.txt", "gone.txt", "written.txt", "replaced.txt"}) {
      Touch(c / name);
    }
    ScriptedLimit limit(4);  // the root, a, a/b and a/b/c
    WinError error = 99;
    auto first = DirectoryChangeHandle::Open(root.string(), error, row.giver, limit.Services(), kWatch);
    ASSERT_EQ(error, 0u);
    Reader r(first, row.giver);
    // Made just before the give: the first handle has not read their events.
    Touch(c / "early.txt", "");
    fs::create_directory(c / "early");
    auto second = DirectoryChangeHandle::Open(root.string(), error, row.giver ^ (kFiles | kFolders),
                                              limit.Services(), kWatch);
    ASSERT_EQ(error, 0u);
    ASSERT_EQ(first->WatchedFolders(), 3u);  // a/b/c given up

    fs::remove(c / "gone.txt");
    Touch(c / "written.txt", "written while it was given up");
    Touch(c / "replaced.tmp");
    fs::rename(c / "replaced.tmp", c / "replaced.txt");  // another file at the name
    fs::create_directories(c / "new");
    Touch(c / "new" / "inner.txt");
    fs::remove(c / "old");
    fs::create_directories(c / "redone2");
    fs::remove(c / "redone");
    fs::rename(c / "redone2", c / "redone");  // another folder at the name

    limit.Raise(1000);
    if (row.renamed) {
      fs::rename(c, root / "a" / "b" / "c2");
    } else {
      limit.Advance(std::chrono::seconds(1));
    }
    auto got = Gather(r, [&](const std::vector<Record>& all) { return HasAll(all, row.wanted); });
    if (row.renamed) limit.Advance(std::chrono::seconds(1));  // the retry finds it watched
    while (auto more = r.Next(std::chrono::milliseconds(100))) {
      got.insert(got.end(), more->records.begin(), more->records.end());
    }
    std::vector<Record> wanted = row.wanted;
    std::sort(got.begin(), got.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(got, wanted);
  }
}

// A folder made while no descriptor is free, then watched on an attribute
// change before its descriptor retry is due: the retry finds it watched and
// walks it no more, so each of its files and folders is reported once.
TEST(LimitRetryTest, AFolderWatchedBeforeItsRetryIsWalkedOnce) {
  test_support::ScopedStateFolder tmp;
  const fs::path root = tmp.path();
  ScriptedLimit limit(100000);
  DirectoryChangeServices services = limit.Services();
  bool exhausted = false;
  RefuseOpensWhileExhausted(services, exhausted, "d");
  WinError error = 99;
  auto h = DirectoryChangeHandle::Open(root.string(), error, 0, services);
  ASSERT_EQ(error, 0u);
  NoticeLog log;
  Listen(*h, log);
  Reader r(h, kFiles | kFolders);
  exhausted = true;
  fs::create_directories(root / "d" / "s");
  Touch(root / "d" / "f.txt");
  auto got = Gather(r, [&](const std::vector<Record>& all) { return HasAll(all, {{1, "d"}}); });
  EXPECT_EQ(log.Count("UNWATCHED"), 1u);
  exhausted = false;
  fs::permissions(root / "d", fs::perms::owner_all | fs::perms::group_read);
  const std::vector<Record> inside = {{1, "d/f.txt"}, {1, "d/s"}};
  auto more = Gather(r, [&](const std::vector<Record>& all) { return HasAll(all, inside); });
  got.insert(got.end(), more.begin(), more.end());
  limit.Advance(std::chrono::seconds(1));
  while (auto next = r.Next(std::chrono::milliseconds(100))) {
    got.insert(got.end(), next->records.begin(), next->records.end());
  }
  for (const Record& want : inside) {
    EXPECT_EQ(std::count(got.begin(), got.end(), want), 1) << want.name;
  }
  EXPECT_EQ(h->WatchedFolders(), 3u);
}

// A new folder left out at the limit (another process held the watches for
// a moment) whose sub-folder could have been watched: the sub-folder waits
// with it, and once the retry watches them its file comes once, after the
// sub-folder's own add. Read as the addon reads a watch: two handles on the
// same root and key, one for file changes and one for folder names, each
// read in turn, the moment's refusal meeting either or both (and, as a
// handle allows, one handle for both). Each handle gives each of its records
// once, a folder's before what lies in it; the two handles' reads are not
// ordered against each other (the addon walks a new folder itself).
TEST(LimitRetryTest, AFolderBelowOneLeftOutIsReportedOnceAfterIt) {
  const struct {
    const char* name;
    std::vector<std::uint32_t> filters;  // the handles, in the order they open
    std::vector<bool> refused;           // whose watch of "n" the moment refuses
  } rows[] = {
      {"one handle for both", {kFiles | kFolders}, {true}},
      {"the files handle refused", {kFiles, kFolders}, {true, false}},
      {"the folders handle refused", {kFiles, kFolders}, {false, true}},
      {"both refused, the folders handle open first", {kFolders, kFiles}, {true, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::ScopedStateFolder tmp;
    const fs::path root = tmp.path();
    ScriptedLimit limit(100000);
    const std::size_t count = row.filters.size();
    std::vector<std::shared_ptr<DirectoryChangeHandle>> handles;
    std::vector<Reader> readers;
    std::vector<std::unique_ptr<bool>> refusals;  // whether each handle's refusal came
    for (std::size_t k = 0; k < count; ++k) {
      DirectoryChangeServices services = limit.Services();
      bool* refusedNow = refusals.emplace_back(std::make_unique<bool>(false)).get();
      services.addWatch = [&, realAdd = services.addWatch, refuse = row.refused[k], refusedNow](
                              int ifd, const char* path, std::uint32_t mask) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(path, ec);
        if (refuse && !*refusedNow && !ec && target == root / "n") {
          *refusedNow = true;  // the watches another process held, for one folder
          errno = ENOSPC;
          return -1;
        }
        return realAdd(ifd, path, mask);
      };
      WinError error = 99;
      handles.push_back(
          DirectoryChangeHandle::Open(root.string(), error, row.filters[k], services, kWatch));
      ASSERT_EQ(error, 0u);
      readers.emplace_back(handles.back(), row.filters[k]);
    }
    std::vector<std::vector<Record>> got(count);
    // Each handle read in turn until `enough` holds for what they gave
    // together, then until a round brings nothing more.
    const auto readAll = [&](const std::vector<Record>& enough) {
      for (int round = 0; round < 200; ++round) {
        bool any = false;
        for (std::size_t k = 0; k < count; ++k) {
          if (auto next = readers[k].Next(std::chrono::milliseconds(50))) {
            got[k].insert(got[k].end(), next->records.begin(), next->records.end());
            any = any || !next->records.empty();
          }
        }
        std::vector<Record> all;
        for (const auto& g : got) all.insert(all.end(), g.begin(), g.end());
        if (!any && HasAll(all, enough)) return;
      }
    };
    fs::create_directories(root / "n" / "sub");
    Touch(root / "n" / "sub" / "in.txt");
    readAll({{1, "n"}});
    for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(*refusals[k], row.refused[k]) << k;
    limit.Advance(std::chrono::seconds(1));
    const Record parent{1, "n"};
    const Record folder{1, "n/sub"};
    const Record file{1, "n/sub/in.txt"};
    readAll({parent, folder, file});
    for (std::size_t k = 0; k < count; ++k) {
      SCOPED_TRACE("handle " + std::to_string(k));
      const std::vector<Record>& mine = got[k];
      const bool folders = (row.filters[k] & kFolders) != 0;
      const bool files = (row.filters[k] & kFiles) != 0;
      const auto at = [&](const Record& x) { return std::find(mine.begin(), mine.end(), x); };
      EXPECT_EQ(std::count(mine.begin(), mine.end(), parent), folders ? 1 : 0);
      EXPECT_EQ(std::count(mine.begin(), mine.end(), folder), folders ? 1 : 0);
      EXPECT_EQ(std::count(mine.begin(), mine.end(), file), files ? 1 : 0);
      if (folders) {
        EXPECT_LT(at(parent), at(folder));
      }
      if (folders && files) {
        EXPECT_LT(at(folder), at(file));
      }
      EXPECT_EQ(handles[k]->WatchedFolders(), 3u);
    }
  }
}

// A root at the limit while a handle of the same watch on another folder
// is busy under its lock (here, held in a walk): the open compares the
// roots first, and ends at once instead of waiting for that handle.
TEST(LimitRetryTest, ARootAtTheLimitWaitsForNoHandleOfAnotherFolder) {
  test_support::ScopedStateFolder tmp;
  const fs::path busyRoot = tmp.path() / "busy";
  const fs::path root = tmp.path() / "full";
  fs::create_directories(busyRoot);
  fs::create_directories(root);
  DirectoryChangeServices busyServices;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool hold = false;
  busyServices.addWatch = [&](int ifd, const char* path, std::uint32_t mask) {
    if (hold) {
      hold = false;
      entered.set_value();
      released.wait();
    }
    return inotify_add_watch(ifd, path, mask);
  };
  WinError error = 99;
  auto busy = DirectoryChangeHandle::Open(busyRoot.string(), error, 0, busyServices, kWatch);
  ASSERT_EQ(error, 0u);
  hold = true;
  fs::create_directory(busyRoot / "n");
  std::thread pumping([&] { busy->Pump(); });  // watches "n", and holds there
  entered.get_future().wait();
  ScriptedLimit limit(0);
  auto opening = std::async(std::launch::async, [&] {
    WinError e = 99;
    auto h = DirectoryChangeHandle::Open(root.string(), e, 0, limit.Services(), kWatch);
    return std::make_pair(e, h != nullptr);
  });
  const bool ended = opening.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  release.set_value();
  pumping.join();
  ASSERT_TRUE(ended) << "the open waited for the busy handle";
  EXPECT_EQ(opening.get(), std::make_pair(WinError{1450}, false));
}

// A root at the limit takes a watch from the other handle of its watch,
// whose give is held (its open of the folder it gives up waits on a latch):
// meanwhile another handle opens and ends, or the giver's owner lets it go,
// without waiting for the give; or the owner closes it, which waits for the
// give under that handle's own lock. Once the give goes on the root holds
// the watch it was given, and a giver let go has ended.
TEST(LimitRetryTest, AHandleThatGivesAWatchHoldsUpNoOtherHandle) {
  using std::chrono::seconds;
  const struct {
    const char* name;
    bool waitsForTheGive;
    std::function<void(std::shared_ptr<DirectoryChangeHandle>&, const fs::path&)> meanwhile;
  } rows[] = {
      {"another handle opens and ends", false,
       [](std::shared_ptr<DirectoryChangeHandle>&, const fs::path& elsewhere) {
         auto h = OpenOk(elsewhere);
         EXPECT_TRUE(h);
       }},
      {"the giver's owner lets it go", false,
       [](std::shared_ptr<DirectoryChangeHandle>& giver, const fs::path&) { giver.reset(); }},
      {"the giver's owner closes it and lets it go", true,
       [](std::shared_ptr<DirectoryChangeHandle>& giver, const fs::path&) {
         giver->Close();
         giver.reset();
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::ScopedStateFolder tmp;
    const fs::path root = tmp.path() / "root";
    const fs::path elsewhere = tmp.path() / "elsewhere";
    fs::create_directories(root / "a" / "b" / "c");
    fs::create_directories(elsewhere);
    ScriptedLimit limit(4);  // the first handle's tree, whole
    DirectoryChangeServices giving = limit.Services();
    std::atomic<bool> hold{false};
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    giving.openAt = [&](int dir, const char* path, int flags) {
      if (dir == AT_FDCWD && hold.exchange(false)) {  // the give's open of the root
        entered.set_value();
        released.wait();
      }
      return openat(dir, path, flags);
    };
    WinError error = 99;
    auto first = DirectoryChangeHandle::Open(root.string(), error, kFiles, giving, kWatch);
    ASSERT_EQ(error, 0u);
    ASSERT_EQ(first->WatchedFolders(), 4u);
    const std::weak_ptr<DirectoryChangeHandle> firstAlive = first;
    hold = true;
    auto opening = std::async(std::launch::async, [&] {
      WinError e = 99;
      auto h = DirectoryChangeHandle::Open(root.string(), e, kFolders, limit.Services(), kWatch);
      return std::make_pair(e, std::move(h));
    });
    entered.get_future().wait();  // the first handle gives, and is held there
    auto meanwhile = std::async(std::launch::async, [&] { row.meanwhile(first, elsewhere); });
    if (!row.waitsForTheGive) {
      EXPECT_EQ(meanwhile.wait_for(seconds(20)), std::future_status::ready)
          << "it waited for another handle's give";
    }
    release.set_value();
    meanwhile.get();
    auto [e, second] = opening.get();
    EXPECT_EQ(e, 0u);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->WatchedFolders(), 1u);  // the root, with the watch given
    EXPECT_EQ(firstAlive.expired(), !first);
  }
}

// The retry's own record of what waits, and when it is due, on a manual
// clock: each row a short story and what must then hold.
TEST(LimitRetryTest, WhatWaitsAndWhenItIsDue) {
  using dirchange::LimitRetry;
  using std::chrono::milliseconds;
  struct Clock {
    LimitRetry::TimePoint now{std::chrono::hours(1)};
  };
  const struct {
    const char* name;
    std::function<void(LimitRetry&, Clock&)> story;
  } rows[] = {
      {"a folder once watched waits for nothing",
       [](LimitRetry& r, Clock&) {
         r.Wait("x", LimitRetry::kOverLimit);
         r.Wait("x", LimitRetry::kDenied);
         r.Wait("x", LimitRetry::kRetried);
         r.Wait("y", LimitRetry::kRetried);
         r.Watched("x");
         EXPECT_FALSE(r.Waits("x", LimitRetry::kOverLimit));
         EXPECT_FALSE(r.Waits("x", LimitRetry::kDenied));
         EXPECT_FALSE(r.Waits("x", LimitRetry::kRetried));
         EXPECT_EQ(r.Count(LimitRetry::kOverLimit) + r.Count(LimitRetry::kDenied), 0u);
         EXPECT_EQ(r.Count(LimitRetry::kRetried), 1u);
       }},
      {"a reason waited for twice counts once",
       [](LimitRetry& r, Clock&) {
         EXPECT_TRUE(r.Wait("x", LimitRetry::kDenied));
         EXPECT_FALSE(r.Wait("x", LimitRetry::kDenied));
         EXPECT_EQ(r.Count(LimitRetry::kDenied), 1u);
         EXPECT_TRUE(r.Drop("x", LimitRetry::kDenied));
         EXPECT_FALSE(r.Drop("x", LimitRetry::kDenied));
       }},
      {"outermost first, \"x-1\" sorting between \"x\" and \"x/y\"",
       [](LimitRetry& r, Clock&) {
         for (const char* p : {"x/y", "x-1", "x", "x-1/z", "w"}) r.Wait(p, LimitRetry::kOverLimit);
         r.Wait("v", LimitRetry::kDenied);
         EXPECT_EQ(r.Outermost(LimitRetry::kOverLimit),
                   (std::vector<std::string>{"w", "x", "x-1"}));
       }},
      {"a rename moves what waits below it, and what was known there",
       [](LimitRetry& r, Clock&) {
         r.Wait("a/x", LimitRetry::kOverLimit);
         r.Wait("a/x", LimitRetry::kDenied);
         r.Wait("ab", LimitRetry::kOverLimit);
         r.GaveUp("a/x", {1, 2}, {{"f.txt", {7, false, 1, 2}}});
         r.Repath("a", "b");
         EXPECT_TRUE(r.Waits("b/x", LimitRetry::kOverLimit));
         EXPECT_TRUE(r.Waits("b/x", LimitRetry::kDenied));
         EXPECT_TRUE(r.Waits("ab", LimitRetry::kOverLimit));
         EXPECT_EQ(r.Count(LimitRetry::kOverLimit), 2u);
         EXPECT_TRUE(r.TakeKnown("a/x", {1, 2}).empty());
         EXPECT_EQ(r.TakeKnown("b/x", {1, 2}),
                   (LimitRetry::Known{{"f.txt", {7, false, 1, 2}}}));
         EXPECT_TRUE(r.TakeKnown("b/x", {1, 2}).empty());
       }},
      {"what was known in a folder is not known in another one made at its path",
       [](LimitRetry& r, Clock&) {
         r.GaveUp("x", {1, 2}, {{"f.txt", {7, false, 1, 2}}});
         EXPECT_TRUE(r.TakeKnown("x", {1, 3}).empty());
         EXPECT_TRUE(r.TakeKnown("x", {1, 2}).empty());  // asked once
       }},
      {"due a second after it is first armed, and once",
       [](LimitRetry& r, Clock& c) {
         r.Wait("x", LimitRetry::kOverLimit);
         c.now += milliseconds(500);
         r.Wait("y", LimitRetry::kRetried);  // armed already: not put off
         EXPECT_FALSE(r.TakeDue(c.now + milliseconds(499)));
         EXPECT_TRUE(r.TakeDue(c.now + milliseconds(500)));
         EXPECT_FALSE(r.Armed());
         EXPECT_FALSE(r.TakeDue(c.now + milliseconds(5000)));
       }},
      {"a folder that could not be opened arms nothing",
       [](LimitRetry& r, Clock&) {
         r.Wait("x", LimitRetry::kDenied);
         EXPECT_FALSE(r.Armed());
       }},
      {"the limit told again only when more are left out, or after none was",
       [](LimitRetry& r, Clock&) {
         r.Wait("x", LimitRetry::kOverLimit);
         EXPECT_TRUE(r.MoreOverLimitThanTold());
         EXPECT_FALSE(r.MoreOverLimitThanTold());
         r.Wait("y", LimitRetry::kOverLimit);
         EXPECT_TRUE(r.MoreOverLimitThanTold());
         r.Watched("y");
         r.RetryDone();
         EXPECT_FALSE(r.MoreOverLimitThanTold());
         r.Watched("x");
         r.RetryDone();
         r.Wait("z", LimitRetry::kOverLimit);
         EXPECT_TRUE(r.MoreOverLimitThanTold());
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Clock clock;
    LimitRetry retry([&clock] { return clock.now; });
    row.story(retry, clock);
  }
}

}  // namespace
}  // namespace pexa::win

#include "change_test_support.h"
#include "pexa/win/test_support/scoped_state_folder.h"

// The limit retry: folders left out at the watch limit or for want of
// descriptors, watched once they can be, and the watches two handles of one
// root give each other.

namespace pexa::win {
namespace {

using namespace change_test;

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

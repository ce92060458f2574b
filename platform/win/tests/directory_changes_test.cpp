#include "change_test_support.h"

#include "pexa/win/test_support/scoped_state_folder.h"

namespace pexa::win {
namespace {

using namespace change_test;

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
  if (add != got.end()) {
    EXPECT_LT(add - got.begin(), removal - got.begin());
  }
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

// Level 20 of a deep chain, with a wide tree below it, renamed and back
// again and again, while the open walks below it and once it is open: a
// rename changes the names of what lies below the folder, not its watches,
// and costs no pass over it (nor an open), and a file written afterwards is
// reported once, in the drain that reads the renames.
TEST(DirectoryChangesTest, AnAncestorRenamedAgainAndAgainCostsWhatChanged) {
  test_support::ScopedStateFolder tmp;
  const fs::path root = tmp.path();
  const std::size_t chain = MakeChain(root);
  constexpr std::size_t kWide = 2000;
  const fs::path level = ChainLevel(root, 20);
  for (std::size_t i = 0; i < kWide; ++i) fs::create_directory(level / ("w" + std::to_string(i)));
  const fs::path renamed = level.parent_path() / "renamed";
  constexpr int kRenames = 300;  // each there and back
  const auto renameAgainAndAgain = [&] {
    for (int i = 0; i < kRenames; ++i) {
      fs::rename(level, renamed);
      fs::rename(renamed, level);
    }
  };
  bool during = false;
  std::size_t opens = 0;
  DirectoryChangeServices services;
  services.openAt = [&](int dir, const char* path, int flags) {
    ++opens;
    if (!during && std::string_view(path) == "l30") {
      during = true;
      renameAgainAndAgain();
    }
    return openat(dir, path, flags);
  };
  WinError error = 99;
  auto h = DirectoryChangeHandle::Open(root.string(), error, kFiles, services);
  ASSERT_EQ(error, 0u);
  ASSERT_TRUE(during);
  const std::size_t walked = opens;
  Reader r(h, kFiles);
  const auto adds = [](const std::vector<Record>& all, const std::string& name) {
    return std::count(all.begin(), all.end(), Record{1, name});
  };
  const std::string first = fs::relative(ChainLevel(root, 40) / "first.txt", root).string();
  const std::string second = fs::relative(ChainLevel(root, 40) / "second.txt", root).string();
  std::vector<Record> got;
  for (const std::string* file : {&first, &second}) {
    renameAgainAndAgain();
    Touch(root / *file);
    const std::vector<Record> more =
        Gather(r, [&](const std::vector<Record>& all) { return adds(all, *file) > 0; });
    got.insert(got.end(), more.begin(), more.end());
  }
  // What the kernel still holds of the writes comes now, if anything.
  while (const auto more = r.Next(std::chrono::milliseconds(100))) {
    got.insert(got.end(), more->records.begin(), more->records.end());
  }
  EXPECT_EQ(adds(got, first), 1);
  EXPECT_EQ(adds(got, second), 1);
  EXPECT_EQ(h->WatchedFolders(), chain + kWide + 1);
  EXPECT_EQ(opens, walked);
  // 1,800 renames, each of a folder above 2,000: not one pass over them.
  EXPECT_LT(h->FoldersVisited(), kWide);
}

// A folder made, a file written in it and the folder renamed at once, each
// drained as it comes, before any read: the file's add under the folder's
// first name (nor its write) is not handed out, as the name no longer leads
// to the file (the folder's add and rename are; a walk of its new name
// reports the file). What is written under the new name, or elsewhere, is.
TEST(DirectoryChangesTest, AnAddUnderAFoldersFirstNameGoesWithTheName) {
  const struct {
    std::uint32_t filter;
    std::vector<Record> records;
  } rows[] = {
      {kFiles, {{1, "c172/sub2/late.txt"}, {1, "end.txt"}}},
      {kFolders, {{1, "c172/sub"}, {4, "c172/sub"}, {5, "c172/sub2"}, {1, "end"}}},
      {kFiles | kFolders,
       {{1, "c172/sub"},
        {4, "c172/sub"},
        {5, "c172/sub2"},
        {1, "c172/sub2/late.txt"},
        {1, "end.txt"},
        {1, "end"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("filter " + std::to_string(row.filter));
    test_support::ScopedStateFolder tmp;
    const fs::path root = tmp.path();
    fs::create_directories(root / "c172");
    auto h = OpenOk(root);
    std::vector<std::byte> buffer(0x10000);
    std::optional<std::uint32_t> bytes;
    ASSERT_EQ(h->Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), row.filter,
                      [&](WinError e, std::uint32_t n) {
                        EXPECT_EQ(e, 0u);
                        bytes = n;
                      }),
              0u);
    fs::create_directory(root / "c172" / "sub");
    h->CatchUp();
    Touch(root / "c172" / "sub" / "s.txt");
    h->CatchUp();
    fs::rename(root / "c172" / "sub", root / "c172" / "sub2");
    h->CatchUp();
    Touch(root / "c172" / "sub2" / "late.txt", "");
    Touch(root / "end.txt", "");
    fs::create_directory(root / "end");
    h->Pump();
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(Parse(buffer.data(), *bytes), row.records);
  }
}

// A handle whose clock is `now`, moved on by the test.
std::shared_ptr<DirectoryChangeHandle> OpenOnClock(const fs::path& root,
                                                   const std::chrono::steady_clock::time_point& now) {
  DirectoryChangeServices services;
  services.now = [&now] { return now; };
  WinError error = 99;
  auto h = DirectoryChangeHandle::Open(root.string(), error, 0, services);
  EXPECT_EQ(error, 0u);
  return h;
}

// A folder moved out of the tree is held for its move-in on the handle's
// clock: no read completes until that clock has passed the pair's wait;
// then it is a removal.
TEST(DirectoryChangesTest, ALoneMoveOutWaitsOnTheHandlesClock) {
  test_support::ScopedStateFolder tmp;
  const fs::path root = tmp.path() / "w";
  fs::create_directories(root / "d");
  fs::create_directories(tmp.path() / "out");
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  auto h = OpenOnClock(root, now);
  ASSERT_NE(h, nullptr);
  std::vector<std::byte> buffer(4096);
  std::optional<std::uint32_t> bytes;
  ASSERT_EQ(h->Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), kFolders,
                    [&](WinError, std::uint32_t n) { bytes = n; }),
            0u);
  fs::rename(root / "d", tmp.path() / "out" / "d");
  h->Pump();
  EXPECT_FALSE(bytes.has_value());
  now += std::chrono::milliseconds(9);
  h->Pump();
  EXPECT_FALSE(bytes.has_value());
  now += std::chrono::milliseconds(1);
  h->Pump();
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(Parse(buffer.data(), *bytes), (std::vector<Record>{{2, "d"}}));
}

// The records of a handle until the marker `end` comes, sorted.
std::vector<Record> SortedUntil(Reader& r, const std::string& end) {
  std::vector<Record> got = Gather(r, [&](const std::vector<Record>& all) {
    return std::any_of(all.begin(), all.end(), [&](const Record& x) { return x.name == end; });
  });
  std::sort(got.begin(), got.end());
  return got;
}

// A folder moved out of the tree and written into (at once, 5 ms later on
// the handle's clock, or before it is moved back in under another name):
// nothing made, changed or removed outside the tree is told under the
// folder's old name. Back in, the folder is an add (whose files the watch's
// walk of a new folder reports) and what is written in it later comes.
TEST(DirectoryChangesTest, AFolderMovedOutTellsNothingOfWhatHappensOutside) {
  enum class When { kAtOnce, kLater, kMovedBackIn };
  const struct {
    const char* name;
    When when;
    std::vector<Record> records;
  } rows[] = {
      {"at once", When::kAtOnce, {{1, "end.txt"}, {2, "d"}}},
      {"5 ms later", When::kLater, {{1, "end.txt"}, {2, "d"}}},
      {"moved back in as e",
       When::kMovedBackIn,
       {{1, "e"}, {1, "e/n/late.txt"}, {1, "e/s/late.txt"}, {1, "end.txt"}, {2, "d"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::ScopedStateFolder tmp;
    const fs::path root = tmp.path() / "w";
    const fs::path out = tmp.path() / "out";
    fs::create_directories(root / "d" / "s");
    fs::create_directories(out);
    Touch(root / "d" / "old.txt");
    Touch(root / "d" / "s" / "old.txt");
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    auto h = OpenOnClock(root, now);
    ASSERT_NE(h, nullptr);
    Reader r(h, kFiles | kFolders);
    fs::rename(root / "d", out / "d");
    if (row.when != When::kAtOnce) {
      h->Pump();  // the move-out read, and held
      now += std::chrono::milliseconds(5);
    }
    Touch(out / "d" / "new.txt");
    Touch(out / "d" / "s" / "deep.txt");
    std::ofstream(out / "d" / "old.txt", std::ios::app) << "more";
    fs::remove(out / "d" / "s" / "old.txt");
    Touch(out / "d" / "s" / "old.txt");
    fs::create_directories(out / "d" / "n");
    Touch(out / "d" / "n" / "f.txt");
    h->Pump();
    if (row.when == When::kMovedBackIn) {
      fs::rename(out / "d", root / "e");
      h->Pump();
    }
    now += std::chrono::milliseconds(10);
    h->Pump();  // the move-out is due: a removal
    if (row.when == When::kMovedBackIn) {
      // Its watches, claimed back by the walk of e, outlive the move-out.
      Touch(root / "e" / "s" / "late.txt", "");
      Touch(root / "e" / "n" / "late.txt", "");
    } else {
      Touch(out / "d" / "after.txt");
    }
    Touch(root / "end.txt", "");
    EXPECT_EQ(SortedUntil(r, "end.txt"), row.records);
  }
}

// A folder made in a new folder after the walk watched it and before the walk
// listed it is told by the listing and by the kernel's creation event: one
// record, and its file one (made before or after the folder's own watch).
TEST(DirectoryChangesTest, AFolderMadeWhileItsParentIsListedIsToldOnce) {
  const struct {
    const char* name;
    std::uint32_t filter;
    bool fileAfterItsWatch;
    std::vector<Record> records;
  } rows[] = {
      {"file before the folder's watch", kFiles | kFolders, false,
       {{1, "end.txt"}, {1, "n"}, {1, "n/sub"}, {1, "n/sub/f.txt"}}},
      {"file after the folder's watch", kFiles | kFolders, true,
       {{1, "end.txt"}, {1, "n"}, {1, "n/sub"}, {1, "n/sub/f.txt"}}},
      {"folders alone", kFolders, true, {{1, "end"}, {1, "n"}, {1, "n/sub"}}},
      {"files alone", kFiles, true, {{1, "end.txt"}, {1, "n/sub/f.txt"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::ScopedStateFolder tmp;
    const fs::path root = tmp.path();
    bool armed = false;
    DirectoryChangeServices services;
    services.addWatch = [&](int ifd, const char* path, std::uint32_t mask) {
      const int wd = inotify_add_watch(ifd, path, mask);
      std::error_code ec;
      const fs::path watched = fs::read_symlink(path, ec);
      if (armed && wd >= 0 && !ec) {
        if (watched == root / "n") {
          fs::create_directory(root / "n" / "sub");
          if (!row.fileAfterItsWatch) Touch(root / "n" / "sub" / "f.txt", "");
        } else if (watched == root / "n" / "sub" && row.fileAfterItsWatch) {
          Touch(root / "n" / "sub" / "f.txt", "");
        }
      }
      return wd;
    };
    WinError error = 99;
    auto h = DirectoryChangeHandle::Open(root.string(), error, row.filter, services);
    ASSERT_EQ(error, 0u);
    Reader r(h, row.filter);
    armed = true;
    fs::create_directory(root / "n");
    h->Pump();
    const std::string end = row.filter == kFolders ? "end" : "end.txt";
    if (row.filter == kFolders) {
      fs::create_directory(root / end);
    } else {
      Touch(root / end, "");
    }
    EXPECT_EQ(SortedUntil(r, end), row.records);
  }
}

}  // namespace
}  // namespace pexa::win

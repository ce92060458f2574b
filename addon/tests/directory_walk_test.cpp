/*
 * Builds small folder trees under the temporary directory and checks what a directory walk reports
 * for them: files, folders and empty folders, filtered by ignore or level patterns. Most tests
 * drain the walk through the fixture and compare the entries as a set, adding a size check where
 * duplicates matter. Others step the walk by hand to see how it goes on after an error, or count
 * the process's open descriptors to see what it holds. Injected I/O faults play the failures that
 * a real tree cannot easily produce. The ignore patterns must outlive the walk, because it keeps a
 * reference to them.
 */
#include "scan/directory_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "files/path_filter.h"
#include "pexa/win/directory_enumeration.h"
#include "pexa/win/file_information.h"
#include "pexa/win/io_faults.h"

namespace mardel {
namespace {

namespace fs = std::filesystem;

using Entries = std::vector<std::pair<std::string, WalkEntryKind>>;  // relative path, kind

// Gives each test an empty root folder and removes it afterwards, together with any injected
// fault.
class DirectoryWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side apart. Tests within one process
    // share the path, so each has to leave it removed for the next.
    root_ = (fs::temp_directory_path() / ("mardel_walk_" + std::to_string(::getpid()))).string();
    fs::create_directories(root_);
  }
  void TearDown() override {
    // Faults are global to the process; one that its test never triggered would otherwise hit a
    // walk in a later test.
    pexa::win::ClearIoFaults();
    fs::remove_all(root_);
  }

  // A path that ends in a slash makes a folder; any other makes a one-byte file along with its
  // parent folders. "empty/" thus gives an empty folder and "sub/b.txt" a folder with a file in
  // it.
  void Files(std::initializer_list<const char*> paths) {
    for (const char* rel : paths) {
      const fs::path p = fs::path(root_) / rel;
      if (std::string(rel).back() == '/') {
        fs::create_directories(p);
      } else {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
      }
    }
  }

  // Runs the walk to its end and cuts the root off each path, so that root_ + "/sub/b.txt" becomes
  // "sub/b.txt". An error thrown by the walk passes through to the test.
  Entries Pull(DirectoryWalk walk) {
    Entries entries;
    while (WalkEntry* e = walk.Next()) {
      EXPECT_EQ(e->path.rfind(root_ + "/", 0), 0u) << e->path;
      entries.emplace_back(e->path.substr(root_.size() + 1), e->kind);
    }
    return entries;
  }

  std::string root_;
};

// A set loses the order and hides duplicates, which is why several tests compare the number of
// entries as well.
std::set<std::pair<std::string, WalkEntryKind>> AsSet(const Entries& entries) {
  return {entries.begin(), entries.end()};
}

// Depth-first order: a folder's Folder entry before everything below it, its
// EmptyFolder entry after its Folder entry and with nothing below it.
void ExpectDepthFirst(const Entries& entries) {
  std::map<std::string, std::size_t> folderAt;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [path, kind] = entries[i];
    if (kind == WalkEntryKind::Folder) folderAt[path] = i;
    for (const auto& [folder, at] : folderAt) {
      if (path.rfind(folder + "/", 0) == 0) {
        EXPECT_LT(at, i) << path;
      }
    }
    if (kind == WalkEntryKind::EmptyFolder) {
      if (folderAt.count(path) != 0) {
        EXPECT_LT(folderAt[path], i) << path;
      }
      // Goes through the whole list, entries before this one included. The slash in the prefix
      // keeps a sibling such as "ab" from counting as something below "a".
      for (const auto& [other, k] : entries) EXPECT_NE(other.rfind(path + "/", 0), 0u) << other;
    }
  }
}

constexpr auto kFile = WalkEntryKind::File;
constexpr auto kFolder = WalkEntryKind::Folder;
constexpr auto kEmpty = WalkEntryKind::EmptyFolder;

TEST_F(DirectoryWalkTest, FullWalkOrderAndKinds) {
  Files({"a.txt", "skip_root.txt", "sub/b.txt", "sub/deeper/c.txt", "empty/", "ign/skip_me.txt",
         "skip_dir/x.txt"});
  // The pattern is applied to names at each level, not only in the root: skip_me.txt inside ign is
  // dropped, and skip_dir is neither entered nor reported. With its only file ignored, ign counts
  // as empty.
  const auto ignore = CompilePatterns({L"^skip"});
  const std::set<std::pair<std::string, WalkEntryKind>> withoutFolders = {
      {"a.txt", kFile},
      {"sub/b.txt", kFile},
      {"sub/deeper/c.txt", kFile},
      {"empty", kEmpty},
      {"ign", kEmpty}};
  auto withFolders = withoutFolders;
  // Empty folders then appear twice, once as Folder and once as EmptyFolder, so the five entries
  // grow to nine.
  for (const char* f : {"sub", "sub/deeper", "empty", "ign"}) withFolders.emplace(f, kFolder);

  const struct {
    bool reportFolders;
    const std::set<std::pair<std::string, WalkEntryKind>>* expected;
  } cases[] = {{false, &withoutFolders}, {true, &withFolders}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reportFolders);
    const Entries entries = Pull(WalkDirectory(root_, c.reportFolders, ignore));
    EXPECT_EQ(AsSet(entries), *c.expected);
    EXPECT_EQ(entries.size(), c.expected->size());
    ExpectDepthFirst(entries);
  }
}

TEST_F(DirectoryWalkTest, StartFolderWithNothingYieldsNothing) {
  // An empty or missing start folder gives no entry for itself and no error. The temporary pattern
  // list lives until the end of the full expression, and Pull has drained the walk by then.
  EXPECT_TRUE(Pull(WalkDirectory(root_, true, {})).empty());
  EXPECT_TRUE(Pull(WalkDirectory(root_ + "/missing", true, {})).empty());
}

TEST_F(DirectoryWalkTest, LevelWalks) {
  Files({"top.jpg", "DCIM/d.jpg", "DCIM/Camera/a.jpg", "DCIM/Camera/2024/b.jpg", "DCIM/Other/o.jpg",
         "Old_DCIM/x.txt", "Music/m.mp3"});
  // Each pattern applies to one level below the root. The search is not anchored, so DCIM also
  // selects Old_DCIM, while Music and the root's own top.jpg fall out.
  const auto one = CompilePatterns({L"DCIM"});
  // With a second level, files above it such as DCIM/d.jpg are left out, and everything below a
  // matching Camera is reported at any depth. Old_DCIM matches the first level but holds no
  // Camera, so it comes out as empty.
  const auto two = CompilePatterns({L"DCIM", L"Camera"});
  const struct {
    const char* label;
    const std::vector<std::wregex>* levels;
    bool reportFolders;
    std::set<std::pair<std::string, WalkEntryKind>> expected;
  } cases[] = {
      {"one level",
       &one,
       false,
       {{"DCIM/d.jpg", kFile},
        {"DCIM/Camera/a.jpg", kFile},
        {"DCIM/Camera/2024/b.jpg", kFile},
        {"DCIM/Other/o.jpg", kFile},
        {"Old_DCIM/x.txt", kFile}}},
      {"two levels",
       &two,
       false,
       {{"DCIM/Camera/a.jpg", kFile}, {"DCIM/Camera/2024/b.jpg", kFile}, {"Old_DCIM", kEmpty}}},
      {"two levels with folders",
       &two,
       true,
       {{"DCIM", kFolder},
        {"DCIM/Camera", kFolder},
        {"DCIM/Camera/2024", kFolder},
        {"DCIM/Camera/a.jpg", kFile},
        {"DCIM/Camera/2024/b.jpg", kFile},
        {"Old_DCIM", kFolder},
        {"Old_DCIM", kEmpty}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Entries entries = Pull(WalkDirectoryLevels(root_, *c.levels, 0, c.reportFolders, {}));
    EXPECT_EQ(AsSet(entries), c.expected);
    EXPECT_EQ(entries.size(), c.expected.size());
    ExpectDepthFirst(entries);
  }
}

TEST_F(DirectoryWalkTest, UnreadableFolders) {
  Files({"sub/b.txt", "a.txt"});
  // A subfolder that may not be read is reported as empty, and the walk goes on beside it.
  pexa::win::InjectIoFault(pexa::win::IoCall::OpenDir, "/sub", 1, EACCES);
  EXPECT_EQ(AsSet(Pull(WalkDirectory(root_, false, {}))),
            (std::set<std::pair<std::string, WalkEntryKind>>{{"a.txt", kFile}, {"sub", kEmpty}}));

  // The same kind of failure on the start folder gives an empty walk, not an error.
  pexa::win::InjectIoFault(pexa::win::IoCall::OpenDir, root_, 1, EPERM);
  EXPECT_TRUE(Pull(WalkDirectory(root_, true, {})).empty());
}

TEST_F(DirectoryWalkTest, OtherOpenFailuresRaiseTheSystemError) {
  Files({"sub/deeper/c.txt"});
  pexa::win::InjectIoFault(pexa::win::IoCall::OpenDir, "/deeper", 1, EIO);
  const std::vector<std::wregex> noIgnore;  // the walk keeps a reference to it
  DirectoryWalk walk = WalkDirectory(root_, true, noIgnore);
  try {
    // The entries before the failure are of no interest; the loop only drives the walk to the
    // folder that cannot be opened.
    while (walk.Next() != nullptr) {
    }
    FAIL() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("FindFirstFileExW: ", 0), 0u) << e.what();
    // EIO is translated to the Windows error code 1117, and the message names the Windows call,
    // not opendir.
    EXPECT_EQ(e.code().value(), 1117);
  }
  // After this error the walk is over for good, unlike after a WalkBranchError, where Next goes on
  // with the rest.
  EXPECT_EQ(walk.Next(), nullptr);  // finished
}

// Out of descriptors (the process's or the system's): the folder that could
// not be opened is raised with a code and text of its own, and the walk goes
// on with everything else.
TEST_F(DirectoryWalkTest, TooManyOpenFilesEndsOnlyThatBranch) {
  for (const int errnum : {EMFILE, ENFILE}) {
    SCOPED_TRACE(errnum);
    // Repeating this for the second error number is harmless: existing folders are accepted and
    // the files are written anew.
    Files({"sub/deeper/c.txt", "sub/x.txt", "other/y.txt"});
    pexa::win::InjectIoFault(pexa::win::IoCall::OpenDir, "/deeper", 1, errnum);
    const std::vector<std::wregex> noIgnore;  // the walk keeps a reference to it
    DirectoryWalk walk = WalkDirectory(root_, false, noIgnore);
    std::set<std::pair<std::string, WalkEntryKind>> entries;
    std::vector<std::string> errors;
    for (;;) {
      // The try block sits inside the loop so that Next is called again after a branch error.
      try {
        WalkEntry* e = walk.Next();
        if (e == nullptr) break;
        entries.emplace(e->path.substr(root_.size() + 1), e->kind);
      } catch (const WalkBranchError& e) {
        EXPECT_EQ(e.code().value(), 4);
        errors.push_back(e.what());
      }
    }
    // Exactly one error for the one folder that failed.
    EXPECT_EQ(errors,
              std::vector<std::string>{"FindFirstFileExW: The system cannot open the file."});
    // The folder deeper is missing altogether: it has been raised as an error, so it is not also
    // reported as empty.
    EXPECT_EQ(entries, (std::set<std::pair<std::string, WalkEntryKind>>{
                           {"sub/x.txt", kFile}, {"other/y.txt", kFile}}));
  }
}

std::size_t OpenDescriptors();

// Under a low descriptor limit a tree far deeper than the limit is walked
// whole: the walk holds no descriptor for the folders it is below, past a
// few levels.
TEST_F(DirectoryWalkTest, ADeepTreeNeedsNoDescriptorPerLevel) {
  constexpr int kDepth = 300;
  std::set<std::pair<std::string, WalkEntryKind>> expected;
  // The tree is built relative to the descriptor of the current folder, so each call names a
  // single component and the builder itself holds at most two folders open.
  int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string rel;
  for (int depth = 1; depth <= kDepth; ++depth) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << depth;
    for (const char* file : {"a.txt", "b.txt"}) {
      const int f = ::openat(fd, file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(f, 0);
      ::close(f);
      // The files lie beside the next "d", in its parent, so rel is still the parent's path here
      // and is empty for the root.
      expected.insert({rel + (rel.empty() ? "" : "/") + file, kFile});
    }
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0) << depth;
    fd = next;
    rel += (rel.empty() ? "" : "/") + std::string("d");
  }
  ::close(fd);
  // The last folder gets no files, so it is the one empty folder: 300 levels of two files make 600
  // entries, and this is the 601st.
  expected.insert({rel, kEmpty});
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  // Leaves room for the levels that the walk may hold plus 16 spare descriptors. A walk that kept
  // one open per level would run out long before level 300.
  low.rlim_cur = OpenDescriptors() + kHeldLevels + 16;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::set<std::pair<std::string, WalkEntryKind>> walked;
  std::string failure;
  // Errors are caught and kept as text so that the limit is restored before any check; a test that
  // left early would pass the low limit on to the tests after it.
  try {
    const std::vector<std::wregex> noIgnore;
    DirectoryWalk walk = WalkDirectory(root_, false, noIgnore);
    while (WalkEntry* e = walk.Next()) walked.emplace(e->path.substr(root_.size() + 1), e->kind);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(walked, expected);
}

TEST_F(DirectoryWalkTest, LinkCyclesEndAndEachFolderIsEnteredOnce) {
  Files({"a/f1.txt", "b/f2.txt"});
  // The target is relative to the folder that holds the link, so a/loop leads back to the root,
  // and a/tob is a second way into b.
  fs::create_directory_symlink("..", fs::path(root_) / "a" / "loop");
  fs::create_directory_symlink("../b", fs::path(root_) / "a" / "tob");
  const Entries entries = Pull(WalkDirectory(root_, true, {}));
  std::set<std::pair<dev_t, ino_t>> folders;
  std::size_t folderEntries = 0;
  std::map<std::string, int> files;
  for (const auto& [path, kind] : entries) {
    if (kind == kFolder) {
      ++folderEntries;
      // Device and inode identify a folder whatever path led to it, so b and a/tob would show up
      // as the same folder.
      const auto id = pexa::win::IdentityOf((root_ + "/" + path).c_str());
      ASSERT_TRUE(id.has_value());
      folders.emplace(id->device, id->inode);
    }
    // Counted by name alone, because f2.txt may be reached as b/f2.txt or as a/tob/f2.txt,
    // whichever the walk meets first.
    if (kind == kFile) ++files[fs::path(path).filename().string()];
  }
  // The link back to the root adds no entry, since the walk already is in that folder.
  EXPECT_EQ(folderEntries, 2u);  // a, and b or a/tob
  EXPECT_EQ(folders.size(), 2u);
  EXPECT_EQ(files, (std::map<std::string, int>{{"f1.txt", 1}, {"f2.txt", 1}}));
}

std::size_t OpenDescriptors() {
  std::size_t n = 0;
  // The iterator's own descriptor is counted as well. It is there on each call, so it cancels out
  // when two counts are compared.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(DirectoryWalkTest, DestroyingAWalkClosesEveryFolder) {
  Files({"a/b/c/d/e.txt"});
  const std::size_t before = OpenDescriptors();
  {
    const std::vector<std::wregex> noIgnore;  // the walk keeps a reference to it
    DirectoryWalk walk = WalkDirectory(root_, false, noIgnore);
    ASSERT_NE(walk.Next(), nullptr);  // the walk is five folders deep now
    // The root, a, b, c and d are each held open while the walk stands at e.txt.
    EXPECT_GE(OpenDescriptors(), before + 5);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// Entries carry a handle of their own folder while the walk keeps few: held
// entries beyond the budget go by their paths, and every handle closes with
// the last entry that holds it.
TEST_F(DirectoryWalkTest, EntriesShareTheirFolderWithinTheBudget) {
  // Twenty folders more than may be shared at once, so that both kinds of entry occur.
  const int folders = kMostSharedFolders + 20;
  for (int i = 0; i < folders; ++i) {
    const fs::path folder = fs::path(root_) / ("d" + std::to_string(i));
    fs::create_directories(folder);
    std::ofstream(folder / "a.txt") << "x";
    std::ofstream(folder / "b.txt") << "xy";
  }
  const std::size_t before = OpenDescriptors();
  {
    const std::vector<std::wregex> noIgnore;  // the walk keeps a reference to it
    std::vector<WalkEntry> held;
    DirectoryWalk walk = WalkDirectory(root_, false, noIgnore);
    while (WalkEntry* e = walk.Next()) held.push_back(*e);
    ASSERT_EQ(held.size(), static_cast<std::size_t>(folders) * 2);
    std::set<const pexa::win::FolderHandle*> handles;
    std::size_t byPath = 0;
    for (const WalkEntry& e : held) {
      if (!e.folder) {
        ++byPath;
        continue;
      }
      handles.insert(e.folder.get());
      const std::string name = fs::path(e.path).filename().string();
      pexa::win::FileInformation relative;
      pexa::win::FileInformation direct;
      // The name looked up through the folder handle must be the same file as the one that the
      // full path names; equal index numbers show that.
      ASSERT_EQ(pexa::win::QueryFileInformationAt(e.folder->Get(), name.c_str(), e.path.c_str(),
                                                  relative),
                pexa::win::error::kSuccess);
      ASSERT_EQ(pexa::win::QueryFileInformation(e.path.c_str(), direct),
                pexa::win::error::kSuccess);
      EXPECT_EQ(relative.indexNumber, direct.indexNumber) << e.path;
    }
    // The entries of one folder share a single handle, so the number of distinct pointers is the
    // number of folders held open.
    EXPECT_EQ(handles.size(), static_cast<std::size_t>(kMostSharedFolders));
    // The 20 folders beyond the budget have two files each, so 40 entries carry no handle.
    EXPECT_EQ(byPath, 2u * (folders - kMostSharedFolders));
    EXPECT_LE(OpenDescriptors(), before + kMostSharedFolders + 2);
  }
  // By now both the held entries and the walk are gone, and with them the last owners of the
  // handles.
  EXPECT_EQ(OpenDescriptors(), before);
  // The budget is back: a new walk's entries carry handles again.
  const std::vector<std::wregex> noIgnore;
  DirectoryWalk walk = WalkDirectory(root_, false, noIgnore);
  WalkEntry* first = walk.Next();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->folder);
}

// A chain of nested folders whose paths grow far past what one path may
// name, with files along it and beside it: every file is found, however deep
// (folders open relative to their parent). A folder that still cannot be
// named ends its own branch only.
TEST_F(DirectoryWalkTest, DepthIsNoLimitAndAPathTooLongEndsOnlyItsBranch) {
  // Ten characters and a slash make 11 bytes a level, and 600 levels make 6,600, well past the
  // 4,096 bytes that Linux accepts for one path.
  constexpr int kDepth = 600;  // about 6,600 bytes of path
  const std::string name = "d123456789";
  Files({"beside.txt", "zz/after.txt"});
  std::set<std::pair<std::string, WalkEntryKind>> expected = {{"beside.txt", kFile},
                                                              {"zz/after.txt", kFile}};
  int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string rel;
  for (int depth = 1; depth <= kDepth; ++depth) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << depth;
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0) << depth;
    fd = next;
    rel += (rel.empty() ? "" : "/") + name;
    // One file near the top, one at level 400, where the path has just passed 4,096 bytes, and one
    // at the very end.
    if (depth == 1 || depth == 400 || depth == kDepth) {
      const int file = ::openat(fd, "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(file, 0);
      ::close(file);
      expected.insert({rel + "/f.txt", kFile});
    }
  }
  ::close(fd);
  const std::vector<std::wregex> noIgnore;
  Entries files;
  for (const auto& entry : Pull(WalkDirectory(root_, false, noIgnore))) {
    if (entry.second == kFile) files.push_back(entry);
  }
  EXPECT_EQ(AsSet(files), expected);

  // The folder is treated like an unreadable one: it is reported as empty without an error, and
  // the rest of the tree is still walked.
  pexa::win::InjectIoFault(pexa::win::IoCall::OpenDir, "/zz", 1, ENAMETOOLONG);
  const auto walked = AsSet(Pull(WalkDirectory(root_, false, noIgnore)));
  EXPECT_TRUE(walked.count({"zz", kEmpty}));
  EXPECT_TRUE(walked.count({"beside.txt", kFile}));
  // After the loop rel names the deepest folder, so this shows that the long chain was followed to
  // its end in the same walk.
  EXPECT_TRUE(walked.count({rel + "/f.txt", kFile}));
  // std::filesystem cannot remove what it cannot name.
  EXPECT_EQ(std::system(("rm -rf '" + root_ + "/" + name + "'").c_str()), 0);
}

}  // namespace
}  // namespace mardel

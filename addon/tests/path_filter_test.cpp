/*
 * Tables of paths and expected verdicts pin down how a path filter decides what to leave out. One
 * verdict is whether a path is filtered, which depends on extension lists, omit rules and cover
 * rules; the other is whether the filter governs a path at all, which depends on its folder
 * patterns. Further tests feed it patterns that are not valid regexes, share one filter between
 * eight threads, and convert UTF-8 to wide text.
 */
#include "files/path_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace mardel {
namespace {

// Empty elements are kept: L"a/" gives "a" and "", and an empty text gives one empty element,
// never an empty list. The loop runs while start equals the size, which is what yields that last
// empty element.
std::vector<std::wstring> Elements(const std::wstring& relative) {
  std::vector<std::wstring> elements;
  std::size_t start = 0;
  while (start <= relative.size()) {
    const auto slash = relative.find(L'/', start);
    elements.push_back(relative.substr(start, slash - start));
    if (slash == std::wstring::npos) break;
    start = slash + 1;
  }
  return elements;
}

// Leaves out the level patterns and the extension test, so the verdict of IsFiltered comes from
// the omits and covers alone.
PathFilter Rules(std::vector<FileNameRule> omits, std::vector<FileNameRule> covers) {
  return PathFilter({}, std::move(omits), std::move(covers), {}, {}, false, false);
}

// Folders are dropped first, then the last dot splits the name, unless that dot leads it. A colon
// ends the name early, so "x:s.txt" has the stem "x" and no extension. The stem keeps its case.
TEST(PathFilterTest, ExtensionAndStem) {
  const struct {
    const wchar_t* path;
    const wchar_t* extension;
    const wchar_t* stem;
  } cases[] = {
      {L"photo.JPG", L"jpg", L"photo"},
      {L".gitignore", L"", L".gitignore"},
      {L"a.tar.gz", L"gz", L"a.tar"},
      {L"x:s.txt", L"", L"x"},
      {L"/r/DCIM/IMG_0001.Jpeg", L"jpeg", L"IMG_0001"},
      {L"..", L"", L".."},
      {L"noext", L"", L"noext"},
      {L"\u00C9T\u00C9.\u00C9PS", L"\u00C9ps", L"\u00C9T\u00C9"},  // only A-Z are lowered
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.path)));
    EXPECT_EQ(FileExtension(c.path), c.extension);
    EXPECT_EQ(FileStem(c.path), c.stem);
  }
}

// The extension test, as the scan's options give it and as a rule's own
// test (a PathFilter with the same lists) applies it to a path.
TEST(PathFilterTest, ExtensionTest) {
  // The two flags tell a missing list from an empty one. With hasExcludes set, the excludes alone
  // decide: "a.txt" passes although the includes name just jpg, and empty excludes let "b.png"
  // through. Without it the includes decide, and an empty list filters the path.
  const struct {
    const char* label;
    ExtensionTest test;
    const wchar_t* path;
    bool filtered;
  } cases[] = {
      {"no extFilter", {}, L"a.txt", false},
      {"extFilter without lists", {true, false, {}, {}}, L"a.txt", true},
      {"extFilter without lists, no extension", {true, false, {}, {}}, L"README", true},
      {"includes jpg", {true, false, {}, {L"jpg"}}, L"a.JPG", false},
      {"includes jpg, txt", {true, false, {}, {L"jpg"}}, L"a.txt", true},
      {"includes jpg excludes png, txt", {true, true, {L"png"}, {L"jpg"}}, L"a.txt", false},
      {"includes jpg excludes png, png", {true, true, {L"png"}, {L"jpg"}}, L"b.png", true},
      {"excludes [] lets all pass", {true, true, {}, {}}, L"b.png", false},
      {"excludes png, upper case, in a folder", {true, true, {L"png"}, {L"jpg"}}, L"x/b.PNG",
       true},
      {"excludes png, txt in a folder", {true, true, {L"png"}, {L"jpg"}}, L"x/a.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(IsExtensionFilteredBy(FileExtension(c.path), c.test), c.filtered);
    const PathFilter rule({L"A"}, {}, {}, c.test.excludes, c.test.includes, c.test.hasExtFilter,
                          c.test.hasExcludes);
    EXPECT_EQ(rule.IsExtensionFiltered(c.path), c.filtered) << "as a rule's own test";
  }
}

// An omit hit wins over a cover hit. Once there are covers, a path that matches none is filtered.
// Patterns are searched for in the stem, case-sensitively, so "IMG" finds MY_IMG_2 and "^IMG" does
// not. An empty extList accepts any extension; a filled one is compared with the lowered
// extension, so an entry "JPG" cannot match.
TEST(PathFilterTest, OmitAndCoverRules) {
  const struct {
    const char* label;
    std::vector<FileNameRule> omits;
    std::vector<FileNameRule> covers;
    const wchar_t* path;
    bool filtered;
  } cases[] = {
      {"omit with empty extList, jpg", {{L"^tmp", {}}}, {}, L"tmp1.jpg", true},
      {"omit with empty extList, no extension", {{L"^tmp", {}}}, {}, L"tmp_file", true},
      {"omit stem does not match", {{L"^tmp", {}}}, {}, L"a.jpg", false},
      {"omit with extList, other extension", {{L"^tmp", {L"jpg"}}}, {}, L"tmp.png", false},
      {"omit and cover both hit", {{L"IMG", {}}}, {{L"IMG", {}}}, L"IMG_1.jpg", true},
      {"covers []", {}, {}, L"photo.jpg", false},
      {"single cover ^$, named file", {}, {{L"^$", {}}}, L"photo.jpg", true},
      {"single cover ^$, empty stem", {}, {{L"^$", {}}}, L":x", false},
      {"cover IMG, stem IMG_0001", {}, {{L"IMG", {}}}, L"IMG_0001.jpg", false},
      {"cover IMG, stem MY_IMG_2", {}, {{L"IMG", {}}}, L"MY_IMG_2.jpg", false},
      {"cover ^IMG, stem IMG_0001", {}, {{L"^IMG", {}}}, L"IMG_0001.jpg", false},
      {"cover ^IMG, stem MY_IMG_2", {}, {{L"^IMG", {}}}, L"MY_IMG_2.jpg", true},
      {"cover img, stem IMG_0001", {}, {{L"img", {}}}, L"IMG_0001.jpg", true},
      {"cover img, stem MY_IMG_2", {}, {{L"img", {}}}, L"MY_IMG_2.jpg", true},
      {"extList JPG never matches", {}, {{L"", {L"JPG"}}}, L"a.JPG", true},
      {"extList .jpg never matches", {}, {{L"", {L".jpg"}}}, L"a.jpg", true},
      {"extList jpg matches a lowered JPG", {}, {{L"", {L"jpg"}}}, L"a.JPG", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Rules(c.omits, c.covers).IsFiltered(c.path), c.filtered);
  }
}

// Pattern n is searched for in path element n, and at least one element must follow the matched
// folders. With two patterns "DCIM/Camera" therefore fails, while anything deeper below that
// folder passes.
TEST(PathFilterTest, LevelsGovernPathsBelowTheirLastFolder) {
  const PathFilter twoLevels({L"DCIM", L"Camera"}, {}, {}, {}, {}, false, false);
  const PathFilter noLevels({}, {}, {}, {}, {}, false, false);
  // Both patterns are unclosed and get dropped, which leaves a filter that behaves like one with
  // an empty list.
  const PathFilter allBad({L"(", L"[a"}, {}, {}, {}, {}, false, false);
  const struct {
    const char* label;
    const PathFilter* filter;
    const wchar_t* path;
    bool applies;
  } cases[] = {
      {"DCIM/Camera/a.jpg", &twoLevels, L"DCIM/Camera/a.jpg", true},
      {"DCIM/Camera/2024/b.jpg", &twoLevels, L"DCIM/Camera/2024/b.jpg", true},
      {"search, not whole name", &twoLevels, L"Old_DCIM/MyCamera/c.jpg", true},
      {"DCIM/d.jpg", &twoLevels, L"DCIM/d.jpg", false},
      {"the folder DCIM/Camera itself", &twoLevels, L"DCIM/Camera", false},
      {"wrong second level", &twoLevels, L"DCIM/Other/e.jpg", false},
      {"empty list, one element", &noLevels, L"a.jpg", true},
      {"empty list, deeper", &noLevels, L"x/y/a.jpg", true},
      {"only bad patterns, one element", &allBad, L"a.jpg", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.filter->AppliesTo(Elements(c.path)), c.applies);
  }
  // The empty list is built by hand because Elements cannot return one.
  EXPECT_FALSE(noLevels.AppliesTo(std::vector<std::wstring>{}));
}

TEST(PathFilterTest, DroppedLevelPatternMovesTheNextUp) {
  ::testing::internal::CaptureStderr();
  // The bad pattern leaves no gap behind: "Camera" becomes the first level, so it is tested
  // against "Camera" in the first path and against "DCIM" in the second.
  const PathFilter filter({L"(", L"Camera"}, {}, {}, {}, {}, false, false);
  EXPECT_TRUE(filter.AppliesTo(Elements(L"Camera/a.jpg")));
  EXPECT_FALSE(filter.AppliesTo(Elements(L"DCIM/Camera/a.jpg")));
  EXPECT_EQ(filter.DirRegexes().size(), 1u);
  ::testing::internal::GetCapturedStderr();
}

TEST(PathFilterTest, InvalidOmitIsReportedOnceAndOtherRulesWork) {
  ::testing::internal::CaptureStderr();
  const PathFilter filter({}, {{L"(", {}}, {L"^tmp", {}}}, {{L"IMG", {}}}, {}, {}, false, false);
  EXPECT_TRUE(filter.IsFiltered(L"tmp_IMG.jpg"));  // the valid omit still works
  EXPECT_FALSE(filter.IsFiltered(L"IMG_1.jpg"));   // the cover too
  EXPECT_TRUE(filter.IsFiltered(L"other.jpg"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::size_t lines = 0;
  for (std::size_t at = err.find("Regex error: "); at != std::string::npos;
       at = err.find("Regex error: ", at + 1)) {
    ++lines;
  }
  // Three calls used the filter, so a report per call would give three lines here.
  EXPECT_EQ(lines, 1u) << err;
}

// Run under ThreadSanitizer too: the first Compile races from every thread.
TEST(PathFilterTest, ConcurrentFirstCompile) {
  const PathFilter filter({L"DCIM", L"Cam"}, {{L"^tmp", {}}}, {{L"IMG", {L"jpg"}}}, {}, {},
                          false, false);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  // Holds the threads back until the eight have been started, so that their first calls on the
  // filter overlap as much as possible.
  std::atomic<bool> go{false};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      if (filter.IsFiltered(L"IMG_1.jpg")) wrong.fetch_add(1);
      if (!filter.IsFiltered(L"tmp.jpg")) wrong.fetch_add(1);
      if (!filter.AppliesTo(Elements(L"DCIM/Camera/a.jpg"))) wrong.fetch_add(1);
    });
  }
  go.store(true);
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(PathFilterTest, WideTextOfUtf8) {
  EXPECT_EQ(ToWideText("a\xF0\x9F\x98\x80z"), std::wstring(L"a\U0001F600z"));
  // The byte FF cannot occur in UTF-8 and becomes U+FFFD, while the text around it survives. The
  // "z" also ends the hex escape, which a letter from a to f would extend.
  EXPECT_EQ(ToWideText("a\xFFz"), std::wstring(L"a\uFFFDz"));
}

}  // namespace
}  // namespace mardel

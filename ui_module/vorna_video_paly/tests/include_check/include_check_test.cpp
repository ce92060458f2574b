/*
 * Writes small package folders to disk, runs check() on them with one fixed map and compares the
 * messages exactly and in order. The cases are plain data: file texts, an allow-list and the
 * expected faults. Package owns the folder for the length of one case, so check() reads real
 * files.
 */
#include "include_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using vorna::include_check::check;

// A package folder of its own for one case, removed afterwards.
class Package {
 public:
  explicit Package(const std::map<std::string, std::string>& files) {
    // The process id separates test processes running at once, the counter separates packages
    // within one process.
    m_root = fs::temp_directory_path() /
             ("include_check_" + std::to_string(::getpid()) + "_" + std::to_string(s_count++));
    // Removes what an earlier process with the same id may have left behind.
    fs::remove_all(m_root);
    for (const auto& [path, text] : files) {
      fs::create_directories((m_root / path).parent_path());
      // The temporary stream closes at the end of the statement, so the text is on disk before
      // check() reads it.
      std::ofstream(m_root / path) << text;
    }
  }
  ~Package() { fs::remove_all(m_root); }
  const fs::path& root() const { return m_root; }

 private:
  static inline int s_count = 0;
  fs::path m_root;
};

// `mid` claims `low/lifted.h` out of the folder of `low`, since a file pattern outranks a folder.
// The indented `top.cpp` continues `high`.
constexpr char kMap[] = R"(# the map
```layers
low: low/ shared.*
mid: mid/ low/lifted.h
high: high/ biz/
  top.cpp
```
)";

std::string inc(const std::string& path) {
  return "#include \"pkg/" + path + "\"\n";
}

struct Case {
  const char* name;
  std::map<std::string, std::string> files;
  std::string exceptions;
  std::vector<std::string> faults;
};

// GoogleTest finds this by its name and signature and prints the case's name for the parameter.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class IncludeCheckTest : public ::testing::TestWithParam<Case> {};

TEST_P(IncludeCheckTest, ReportsEachFaultWithItsPlace) {
  const auto& c = GetParam();
  Package package(c.files);
  // The order counts as well: a file without a layer comes before the include faults, as in the
  // last case.
  EXPECT_THAT(check(package.root(), "pkg", kMap, c.exceptions), ElementsAreArray(c.faults));
}

// In the first case `tests/t.cpp` and `low/bench/b.cpp` include a higher layer yet cause no fault,
// because their folders are not read. In the cycle case `biz/z` points into the cycle but is not
// part of it, so the message leaves it out.
const Case kCases[] = {
    {"DownwardAndSameFolderIncludesPass",
     {{"low/a.h", ""},
      {"low/b.cpp", inc("low/a.h")},
      {"shared.h", inc("low/a.h")},
      {"shared.cpp", inc("shared.h")},
      {"mid/m.cpp", "#include <vector>\n" + inc("low/a.h") + inc("shared.h")},
      {"high/h.cpp", inc("mid/m.cpp") + inc("low/a.h")},
      {"top.cpp", inc("high/h.cpp")},
      {"tests/t.cpp", inc("top.cpp")},
      {"low/bench/b.cpp", inc("top.cpp")}},
     "",
     {}},
    {"PlantedUpwardIncludeNamesFileAndLine",
     {{"low/a.h", "#pragma once\n\n" + inc("high/h.h")}, {"high/h.h", ""}},
     "",
     {"low/a.h:3: low includes high/h.h of the higher layer high"}},
    {"FileNamedByThePatternOfAHigherLayerCountsThere",
     {{"low/lifted.h", inc("mid/m.h")}, {"mid/m.h", ""}, {"low/a.h", inc("low/lifted.h")}},
     "",
     {"low/a.h:1: low includes low/lifted.h of the higher layer mid"}},
    {"FileNamedOutsideItsLayersFoldersCountsInTheLayersFirstFolder",
     {{"low/lifted.h", inc("mid/n.h")}, {"mid/n.h", ""}, {"mid/m.cpp", inc("low/lifted.h")}},
     "",
     {}},
    {"AllowListedArrowPasses",
     {{"low/a.h", inc("high/h.h")}, {"high/h.h", ""}},
     "# still to go\nlow/a.h -> high/h.h\n",
     {}},
    {"AllowListEntryThatNoLongerOccursFails",
     {{"low/a.h", ""}, {"high/h.h", ""}},
     "low/a.h -> high/h.h\n",
     {"allow-list: low/a.h -> high/h.h no longer occurs; remove it"}},
    {"CycleOfFoldersInOneLayerFails",
     {{"biz/x/a.h", ""},
      {"biz/x/b.cpp", inc("biz/y/c.h")},
      {"biz/y/c.h", ""},
      {"biz/y/d.cpp", inc("biz/x/a.h")},
      {"biz/z/e.cpp", inc("biz/x/a.h")}},
     "",
     {"cycle of folders: [high biz/x] biz/x/b.cpp:1 includes biz/y/c.h -> [high biz/y] "
      "biz/y/d.cpp:1 includes biz/x/a.h -> [high biz/x]"}},
    {"FileOfNoLayerAndIncludeFromOutsideFail",
     {{"stray/s.h", ""}, {"low/a.h", inc("low/gone.h")}},
     "",
     {"stray/s.h: in no layer of the map",
      "low/a.h:1: includes low/gone.h, which is not in the package"}},
};

// The names become part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, IncludeCheckTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

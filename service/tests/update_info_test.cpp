/*
 * Checks which release descriptions the YAML reader accepts, what its errors say and how the JSON
 * form is written. The cases are derived from one complete description by replacing or dropping a
 * line, and a single test runs the table through parse_update_info and update_info_json. A second
 * test compares the JSON text itself, since parsed JSON hides key order and number format.
 * Descriptions that swell through aliases are read in a forked child with little address space, so
 * that a reader which expanded them would fail there and not take the test process down.
 */
#include "updater/update_info.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <new>
#include <nlohmann/json.hpp>

#include "updater/update_check.h"

namespace tessel_vuder::updater {
namespace {

// A complete description; cases replace or drop one line of it.
constexpr std::string_view kFull = R"(version: 3.2.0
files:
  - name: PexaCloudDrive-3.2.0.exe
    url: https://dl.example.test/PexaCloudDrive-3.2.0.exe
    sha512: AAAA
    size: 1234
    blockMapSize: 77
    isAdminRightsRequired: false
path: PexaCloudDrive-3.2.0.exe
sha512: BBBB
releaseName: Winter
releaseNotes: fixes
releaseDate: '2026-12-01T10:00:00.000Z'
stagingPercentage: 50
)";

// kFull with the line that starts with `key` (after indentation) replaced by
// `line` (an empty `line` drops it).
std::string with_line(std::string_view key, std::string_view line) {
  std::string out;
  std::size_t start = 0;
  const std::string text(kFull);
  // The loop relies on the text ending with a line break and having no blank line. Without the
  // final break, find returns npos, end + 1 wraps to 0 and the loop starts over; on a blank line
  // ind is npos and compare throws.
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string cur = text.substr(start, end - start);
    const std::size_t ind = cur.find_first_not_of(" -");
    // The colon is part of the comparison, so a key does not match a longer one that begins with
    // it. Matching lines are replaced at both levels: "sha512" hits the line in the file entry and
    // the one at the top.
    if (cur.compare(ind, key.size() + 1, std::string(key) + ":") == 0) {
      // The replacement keeps what stood before the key, both the indentation and a list dash.
      // Dropping a line drops its dash too.
      if (!line.empty()) out += cur.substr(0, ind) + std::string(line) + "\n";
    } else {
      out += cur + "\n";
    }
    start = end + 1;
  }
  return out;
}

// An empty error marks the description as valid, and then the json pairs are checked. With an
// error set, json is not looked at.
struct Case {
  std::string name;
  std::string yaml;
  // The JSON form's expected values (JSON pointer -> value) when valid; the
  // expected error's start when not.
  std::vector<std::pair<std::string, nlohmann::json>> json;
  std::string error;
};

// Builds the table in two steps: written-out cases first, then loops that add the cases differing
// in one key or one name. A new required or optional key of the description needs an entry in both
// places.
std::vector<Case> cases() {
  using J = nlohmann::json;
  // The size cases sit on the limits. 4294967296 is accepted and one more is an invalid value;
  // 2^64 - 1 still fits 64 bits and fails the same way, while 2^64 does not fit and is an invalid
  // type. Quoted numbers are refused for number fields, but a plain 3.2 is accepted as text. A
  // list in place of a map is read by position and needs 8 items at the top and 6 in a file entry.
  std::vector<Case> c = {
      {"full",
       std::string(kFull),
       {{"/version", "3.2.0"},
        {"/files/0/size", 1234},
        {"/files/0/blockMapSize", 77},
        {"/files/0/isAdminRightsRequired", false},
        {"/stagingPercentage", 50}},
       ""},
      {"extra keys",
       std::string(kFull) + "extra: {a: [1, 2]}\n" + "other: x\n",
       {{"/version", "3.2.0"}},
       ""},
      {"optional keys absent",
       with_line("releaseName", "").substr(0, with_line("releaseName", "").find("releaseNotes")) +
           "releaseDate: d\n",
       {{"/releaseName", nullptr},
        {"/releaseNotes", nullptr},
        {"/stagingPercentage", nullptr},
        {"/releaseDate", "d"}},
       ""},
      {"size -1", with_line("size", "size: -1"), {}, "files[0].size: invalid type"},
      {"size 1.5", with_line("size", "size: 1.5"), {}, "files[0].size: invalid type"},
      {"size quoted", with_line("size", "size: \"12\""), {}, "files[0].size: invalid type"},
      {"size 2^64",
       with_line("size", "size: 18446744073709551616"),
       {},
       "files[0].size: invalid type"},
      // A package is a Windows executable: never beyond 4 GiB.
      {"size 4 GiB", with_line("size", "size: 4294967296"), {{"/files/0/size", 4294967296ull}}, ""},
      {"size beyond 4 GiB",
       with_line("size", "size: 4294967297"),
       {},
       "files[0].size: invalid value: integer `4294967297`, expected a package size of at most "
       "4294967296 bytes"},
      {"size 2e15",
       with_line("size", "size: 2000000000000000"),
       {},
       "files[0].size: invalid value: integer `2000000000000000`"},
      {"size max",
       with_line("size", "size: 18446744073709551615"),
       {},
       "files[0].size: invalid value: integer `18446744073709551615`"},
      {"blockMapSize -3",
       with_line("blockMapSize", "blockMapSize: -3"),
       {},
       "files[0].blockMapSize: invalid type"},
      {"blockMapSize quoted",
       with_line("blockMapSize", "blockMapSize: '3'"),
       {},
       "files[0].blockMapSize: invalid type"},
      {"duplicate key", std::string(kFull) + "path: again.exe\n", {}, "duplicate field `path`"},
      {"duplicate in entry",
       with_line("isAdminRightsRequired",
                 "isAdminRightsRequired: false\n    url: https://x.test/b"),
       {},
       "files[0]: duplicate field `url`"},
      {"staging 12.5",
       with_line("stagingPercentage", "stagingPercentage: 12.5"),
       {{"/stagingPercentage", 12.5}},
       ""},
      {"staging 50.0",
       with_line("stagingPercentage", "stagingPercentage: 50.0"),
       {{"/stagingPercentage", 50.0}},
       ""},
      {"staging -5",
       with_line("stagingPercentage", "stagingPercentage: -5"),
       {{"/stagingPercentage", -5}},
       ""},
      {"staging .inf",
       with_line("stagingPercentage", "stagingPercentage: .inf"),
       {{"/stagingPercentage", nullptr}},
       ""},
      {"staging .nan",
       with_line("stagingPercentage", "stagingPercentage: .nan"),
       {{"/stagingPercentage", nullptr}},
       ""},
      {"staging quoted",
       with_line("stagingPercentage", "stagingPercentage: '50'"),
       {},
       "stagingPercentage: invalid type"},
      {"text from a number", with_line("version", "version: 3.2"), {{"/version", "3.2"}}, ""},
      {"text from a map",
       with_line("releaseNotes", "releaseNotes: {a: 1}"),
       {},
       "releaseNotes: invalid type"},
      {"text from a sequence", with_line("version", "version: [1]"), {}, "version: invalid type"},
      {"admin flag not a boolean",
       with_line("isAdminRightsRequired", "isAdminRightsRequired: 'yes'"),
       {},
       "files[0].isAdminRightsRequired: invalid type"},
      {"files not a sequence",
       "version: 1.0.0\nfiles: {url: u, size: 1, sha512: s}\npath: a.exe\nsha512: s\n"
       "releaseDate: d\n",
       {},
       "files: invalid type"},
      {"html page", "<html><body><h1>404 Not Found</h1></body></html>\n", {}, "invalid type"},
      {"malformed", "version: [1\n", {}, "malformed YAML"},
      {"two documents", std::string(kFull) + "---\nversion: 1\n", {}, "malformed YAML"},
      {"empty", "", {}, "invalid type"},
      {"sequence form 8",
       "[1.0.0, [[n, 'https://x.test/a.exe', 5, ~, s, ~]], PexaCloudDrive-a.exe, s, ~, ~, d, 7]\n",
       {{"/files/0/url", "https://x.test/a.exe"},
        {"/files/0/name", "n"},
        {"/stagingPercentage", 7},
        {"/releaseName", nullptr}},
       ""},
      {"sequence form 7",
       "[1.0.0, [[n, u, 5, ~, s, ~]], a.exe, s, ~, ~, d]\n",
       {},
       "invalid length 7"},
      {"entry sequence form 5",
       "[1.0.0, [[n, u, 5, ~, s]], a.exe, s, ~, ~, d, 7]\n",
       {},
       "files[0]: invalid length 5"},
  };
  for (const char* key : {"version", "files", "path", "sha512", "releaseDate"}) {
    std::string yaml = with_line(key, "");
    if (std::string_view(key) == "files") {
      // Drop the entry's lines as well.
      std::string kept;
      std::size_t start = 0;
      while (start < yaml.size()) {
        const std::size_t end = yaml.find('\n', start);
        // with_line removed just the "files:" line. The entry's lines are the indented ones, and
        // left behind they would no longer belong to a key, so the case would fail for a different
        // reason than the missing field.
        if (yaml[start] != ' ') kept += yaml.substr(start, end - start) + "\n";
        start = end + 1;
      }
      yaml = kept;
    }
    c.push_back({std::string("missing ") + key, yaml, {}, std::string("missing field `") + key});
  }
  // For "sha512" the line is gone from the entry and from the top level. The expected text names
  // files[0], so the entry's loss is the one reported.
  for (const char* key : {"url", "size", "sha512"})
    c.push_back({std::string("missing entry ") + key,
                 with_line(key, ""),
                 {},
                 std::string("files[0]: missing field `") + key});
  // Both spellings of null count as absent for an optional field. A required field set to null is
  // reported as an invalid type, not as missing.
  for (const char* value : {"null", "~"}) {
    c.push_back(
        {std::string("optional ") + value,
         with_line("releaseNotes", std::string("releaseNotes: ") + value) + "releaseName2: x\n",
         {{"/releaseNotes", nullptr}},
         ""});
    c.push_back({std::string("required ") + value,
                 with_line("releaseDate", std::string("releaseDate: ") + value),
                 {},
                 "releaseDate: invalid type"});
  }
  // Only a name that the clean-up of old packages knows, and nothing else
  // the program keeps in its folder; no control characters.
  for (const char* path :
       {"../x.exe", "/abs/x.exe", "sub/x.exe", "a\\\\b.exe", "", ".", "..", "logs",
        "tessel_vuder-20261201_000000.log", "x.exe", "PexaCloudDrive-3.2.0.EXE",
        "PexaCloudDrive-3.2.0.exe.tmp", "PexaCloudDrive.exe", "PexaCloudDrive-\\n-3.2.0.exe",
        "PexaCloudDrive-\\e[31m.exe", "PexaCloudDrive-\\x7f.exe", "PexaCloudDrive/x.exe"}) {
    // The names go into double-quoted YAML, which resolves escapes once more after C++ has. "\\n"
    // in the list arrives as a line break, "\\e" as the escape character, "\\x7f" as DEL, and the
    // four backslashes as one.
    c.push_back({std::string("path ") + path,
                 with_line("path", std::string("path: \"") + path + "\""),
                 {},
                 "invalid file name in path: "});
  }
  // A name whose partial download ("<name>.tmp") would pass the 255 bytes of
  // a file name.
  const auto of_length = [](std::size_t n) {
    // The fixed parts take 14 + 4 = 18 bytes, and the x's fill the rest. n must be at least 18,
    // since the unsigned subtraction would wrap below that.
    return "PexaCloudDrive" + std::string(n - 18, 'x') + ".exe";
  };
  // With ".tmp" added, 252 becomes 256 and is one byte too long, while the 251 accepted below
  // becomes exactly 255. The lengths 255 and 256 are the limit for the bare name, which does not
  // help here.
  for (const std::size_t n : {252, 255, 256}) {
    c.push_back({"path of " + std::to_string(n) + " bytes",
                 with_line("path", "path: " + of_length(n)),
                 {},
                 "invalid file name in path: "});
  }
  for (const std::string& path : {std::string("PexaCloudDrive-3.2.0.exe"),
                                  std::string("PexaCloudDrive Setup 3.2.0.exe"), of_length(251)}) {
    c.push_back({std::string("path ") + path,
                 with_line("path", std::string("path: \"") + path + "\""),
                 {{"/path", path}},
                 ""});
  }
  (void)J();
  return c;
}

TEST(UpdateInfoTest, ReadsDescriptionsByTheReadingRules) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name + "\n" + c.yaml);
    const auto info = parse_update_info(c.yaml);
    if (!c.error.empty()) {
      ASSERT_FALSE(info.has_value());
      // The expected text is searched for anywhere in the message, so a case may leave out the
      // field path in front or the details behind.
      EXPECT_NE(info.error().find(c.error), std::string::npos) << info.error();
      continue;
    }
    ASSERT_TRUE(info.has_value()) << info.error();
    const auto json = nlohmann::json::parse(update_info_json(*info));
    for (const auto& [pointer, value] : c.json) {
      SCOPED_TRACE(pointer);
      // at() throws for a key that is not there, so an expected null means that the key is written
      // with the value null. Numbers compare by value, so 50 and 50.0 count as equal here; the
      // text test below tells them apart.
      EXPECT_EQ(json.at(nlohmann::json::json_pointer(pointer)), value);
    }
  }
}

TEST(UpdateInfoTest, JsonFormHasEveryKeyInOrderAndDropsUnknownOnes) {
  auto info = parse_update_info(std::string(kFull) + "extra: 1\n");
  ASSERT_TRUE(info.has_value()) << info.error();
  // The text is compared as a whole, because parsing it would sort the keys. The order is the JSON
  // form's own: sha512 stands before size in the YAML entry but after blockMapSize here. The extra
  // key must not appear.
  EXPECT_EQ(update_info_json(*info),
            R"({"version":"3.2.0","files":[{"name":"PexaCloudDrive-3.2.0.exe",)"
            R"("url":"https://dl.example.test/PexaCloudDrive-3.2.0.exe","size":1234,)"
            R"("blockMapSize":77,"sha512":"AAAA","isAdminRightsRequired":false}],)"
            R"("path":"PexaCloudDrive-3.2.0.exe","sha512":"BBBB","releaseName":"Winter",)"
            R"("releaseNotes":"fixes","releaseDate":"2026-12-01T10:00:00.000Z",)"
            R"("stagingPercentage":50})");

  auto bare = parse_update_info(
      "version: 1.0.0\nfiles:\n  - {url: u, size: 1, sha512: s}\npath: PexaCloudDrive-a.exe\n"
      "sha512: s\nreleaseDate: d\n");
  ASSERT_TRUE(bare.has_value()) << bare.error();
  // The optional fields left out of this description are still written, as null, so a reader of
  // the JSON finds the same keys whatever the YAML held.
  EXPECT_EQ(
      update_info_json(*bare),
      R"({"version":"1.0.0","files":[{"name":null,"url":"u","size":1,"blockMapSize":null,)"
      R"("sha512":"s","isAdminRightsRequired":null}],"path":"PexaCloudDrive-a.exe","sha512":"s",)"
      R"("releaseName":null,"releaseNotes":null,"releaseDate":"d","stagingPercentage":null})");

  // Floating-point shares keep their fraction in the JSON text.
  for (const auto& [yaml, text] : std::vector<std::pair<std::string, std::string>>{
           {"50.0", "50.0"}, {"12.5", "12.5"}, {"50", "50"}, {"-.inf", "null"}}) {
    SCOPED_TRACE(yaml);
    auto staged = parse_update_info(with_line("stagingPercentage", "stagingPercentage: " + yaml));
    ASSERT_TRUE(staged.has_value()) << staged.error();
    const std::string json = update_info_json(*staged);
    // stagingPercentage is the last key, so the closing brace marks the end of its value. Without
    // it, a search for 50 would also match 50.0. Infinity has no form in JSON and becomes null.
    EXPECT_NE(json.find("\"stagingPercentage\":" + text + "}"), std::string::npos) << json;
  }
}

// The process's address space in bytes (VmSize); 0 when it cannot be read.
std::uint64_t vm_size() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The kernel gives the figure in kB after the seven characters of "VmSize:", and strtoull
    // skips the blanks in between; hence the offset 7 and the factor 1024.
    if (line.rfind("VmSize:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
  }
  return 0;
}

// Reads `yaml` in a child process that may grow by `margin` bytes of address
// space at most; the read error's text, or what else happened.
std::string read_error_with_little_memory(const std::string& yaml, std::uint64_t margin) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  // The memory limit is set in the child, so the test process keeps its own. The child leaves
  // through _exit, which skips exit handlers and the output buffers copied by fork, so nothing is
  // printed twice.
  if (pid == 0) {
    ::close(fds[0]);
    // The limit counts from what is already mapped, because the child inherits the test's whole
    // address space. A fixed number could lie below that and make the first allocation fail.
    const rlimit limit{static_cast<rlim_t>(vm_size() + margin), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(5);
    std::string text;
    try {
      const auto info = parse_update_info(yaml);
      text = info ? "read" : info.error();
    } catch (const std::bad_alloc&) {
      text = "out of memory";
    }
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // The pipe is read to its end before the child is waited for, so a long text cannot leave the
  // child stuck on a full pipe. The end comes once both write ends are closed, which is why the
  // parent closes its own first.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child ended abnormally";
  return out;
}

// Descriptions under the size cap whose aliases stand for gigabytes: the
// reader refuses them, within a small address space, instead of expanding
// every alias.
TEST(UpdateInfoTest, AliasesStandingForHugeDescriptionsAreRefusedNotExpanded) {
  const std::string big(64 * 1024, 'A');
  // The anchor has to come before the aliases that use it, so head goes first in the text. Its key
  // is not one the reader knows and is dropped like other extra keys. One entry carries two texts
  // of 64 KiB, 128 KiB together.
  const std::string head = "anchor: &e {url: " + big + ", sha512: " + big + ", size: 1}\n";
  const std::string tail =
      "path: PexaCloudDrive-3.2.0.exe\nsha512: s\nversion: 3.2.0\nreleaseDate: d\n";
  const auto aliases = [](std::size_t n) {
    std::string files = "files: [";
    // An alias costs three bytes of input with its comma, so 210000 of them take about 630 kB yet
    // stand for 210000 x 131072 bytes. Sixteen stand for 2097152 bytes, twice the bound on texts.
    for (std::size_t i = 0; i < n; ++i) files += i ? ",*e" : "*e";
    return files + "]\n";
  };
  const struct {
    const char* name;
    std::string yaml;
    const char* error;
  } cases[] = {
      // About 27 GB when every alias is read.
      {"many entries", head + aliases(210000) + tail, "files: too large: more than 64 entries"},
      // 16 entries of 128 KiB: within the entry bound, beyond the texts'.
      {"large entries", head + aliases(16) + tail,
       "too large: the texts read exceed 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both inputs have to stay under the size cap, otherwise the case would no longer stand for a
    // description that a server may deliver.
    ASSERT_LT(c.yaml.size(), kMaxReleaseDescription);
    // The margin is 64 MiB: plenty for the input and its parse, far too little for the expanded
    // entries.
    const std::string error = read_error_with_little_memory(c.yaml, 64ull << 20);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  // The same entry a few times reads as before.
  const auto few = parse_update_info(head + aliases(3) + tail);
  ASSERT_TRUE(few.has_value()) << few.error();
  // Three entries hold 393216 bytes of text, under both bounds. The last one is compared in full,
  // so aliases are still resolved and not cut short.
  EXPECT_EQ(few->files.size(), 3u);
  EXPECT_EQ(few->files[2].url, big);
}

TEST(UpdateInfoTest, PlainFileNames) {
  // This rule is wider than the one for the path field: "a" passes here, while the path needs a
  // package name. Just "." and ".." themselves are refused, so "..a" is fine.
  for (std::string_view ok : {"PexaCloudDrive-3.2.0.exe", "a", "..a", "a b.exe"})
    EXPECT_TRUE(is_plain_file_name(ok)) << ok;
  // The last name is given with its length of 3. Built from the literal alone, the view would stop
  // at the zero byte and hold "a", which is a valid name.
  for (std::string_view bad :
       {std::string_view(""), std::string_view("."), std::string_view(".."),
        std::string_view("a/b"), std::string_view("a\\b"), std::string_view("a\0b", 3)})
    EXPECT_FALSE(is_plain_file_name(bad)) << bad;
}

}  // namespace
}  // namespace tessel_vuder::updater

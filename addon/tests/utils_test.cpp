// Text, time and registry utilities of mardel.

#include <gtest/gtest.h>
#include <pexa/win/registry.h>
#include <pexa/win/state_folder.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

#include "util/utils.h"

namespace mardel {
namespace {

using pexa::win::RegKey;
using pexa::win::RegRoot;
using pexa::win::RegType;

struct FileTimeCase {
  // Counts ticks of 100 ns since 1601-01-01 UTC; the expected value is in milliseconds since 1970.
  std::int64_t fileTime;
  double expected;
};

TEST(FileTimeToUnixMsTest, FloorsSecondsAndKeepsTheFraction) {
  // The second row lies 12,345,678 ticks after 1970: 1 whole second plus 2,345,678 ticks, or 1000
  // + 234.5678 ms. The third lies 10,000 ticks before it: the seconds floor to -1 and leave 999
  // ms, so -1000 + 999 = -1.
  const FileTimeCase cases[] = {
      {116444736000000000, 0.0},
      {116444736012345678, 1234.5678},
      {116444735999990000, -1.0},
      // 2040-01-01 00:00:00 UTC, past the end of 32-bit seconds.
      {138534624000000000, 2208988800000.0},
      // 1601-01-01, the first file time.
      {0, -11644473600000.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileTime);
    EXPECT_DOUBLE_EQ(FileTimeToUnixMs(c.fileTime), c.expected);
  }
}

TEST(TextConversionTest, ConvertsBothWays) {
  struct Case {
    const char* name;
    std::u16string wide;
    std::string utf8;
    // False where the text was repaired: a lone surrogate becomes U+FFFD, and converting back
    // cannot restore it.
    bool roundTrip;
  };
  const Case cases[] = {
      {"surrogate pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80", true},
      {"plain", u"C:\\Users\\me", "C:\\Users\\me", true},
      {"empty", u"", "", true},
      {"unpaired surrogate", std::u16string(u"a\xD800" u"b"), "a\xEF\xBF\xBD" "b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToUtf8(c.wide), c.utf8);
    // Passes a bare pointer, so the length has to come from the terminator.
    EXPECT_EQ(ToUtf8(c.wide.c_str()), c.utf8);
    if (c.roundTrip) {
      EXPECT_EQ(ToWide(c.utf8), c.wide);
    }
  }
  // The literals are split because b is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_EQ(ToWide("a\xFF" "b"), u"a\xFFFD" u"b");
  EXPECT_EQ(ToUtf8(nullptr), "");
}

TEST(TextConversionTest, DropsTextAfterAnEmbeddedZero) {
  // The explicit length of 5 carries the zero and the text after it into the call; a view built
  // from the pointer alone would already end at "ab".
  EXPECT_EQ(ToUtf8(std::u16string_view(u"ab\0cd", 5)), "ab");
  EXPECT_EQ(ToWide(std::string_view("ab\0cd", 5)), u"ab");
}

// Each test gets a stand-in state folder of its own.
class RegistryReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/mardel-utils-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv(pexa::win::kStandinRootEnv, root_.c_str(), 1);
  }
  void TearDown() override {
    // The variable belongs to the whole process, so it must not outlive the folder it names.
    unsetenv(pexa::win::kStandinRootEnv);
    std::filesystem::remove_all(root_);
  }
  std::filesystem::path root_;
};

constexpr const char16_t* kKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\pexa";

struct RegistryCase {
  const char* name;
  RegRoot root;
  std::function<void()> setUp;
  const char16_t* valueName;
  std::u16string expected;
};

// Takes raw bytes so that rows can store data no well-formed string would have. The assertions
// return from this helper alone, not from the test that called it.
void Store(RegRoot root, const char16_t* name, RegType type, std::vector<std::uint8_t> bytes) {
  auto key = RegKey::Create(root, kKey);
  ASSERT_TRUE(key.has_value());
  ASSERT_EQ(key->SetValue(name, type, bytes), 0u);
}

TEST_F(RegistryReadTest, ReadsStringValues) {
  // Two bytes make one character: three bytes give 3 / 2 = 1, just "a", and a single byte gives
  // none. The number 0x00410042 is stored low byte first as 42 00 41 00, which reads as the
  // characters 0x0042 and 0x0041.
  const RegistryCase cases[] = {
      {"terminated string", RegRoot::CurrentUser,
       [] { Store(RegRoot::CurrentUser, u"InstallLocation", RegType::String,
                  pexa::win::RegStringBytes(u"D:\\Pexa")); },
       u"InstallLocation", u"D:\\Pexa"},
      {"machine-level string", RegRoot::LocalMachine,
       [] { Store(RegRoot::LocalMachine, u"InstallLocation", RegType::String,
                  pexa::win::RegStringBytes(u"C:\\Program Files\\Pexa")); },
       u"InstallLocation", u"C:\\Program Files\\Pexa"},
      {"string without terminator keeps every character", RegRoot::CurrentUser,
       [] { Store(RegRoot::CurrentUser, u"Raw", RegType::String, {'a', 0, 'b', 0, 'c', 0}); },
       u"Raw", u"abc"},
      {"odd byte count is floored", RegRoot::CurrentUser,
       [] { Store(RegRoot::CurrentUser, u"Odd", RegType::String, {'a', 0, 'b'}); }, u"Odd", u"a"},
      {"one byte of data", RegRoot::CurrentUser,
       [] { Store(RegRoot::CurrentUser, u"Tiny", RegType::String, {'a'}); }, u"Tiny", u""},
      {"no data", RegRoot::CurrentUser,
       [] { Store(RegRoot::CurrentUser, u"Empty", RegType::String, {}); }, u"Empty", u""},
      {"number read as characters", RegRoot::CurrentUser,
       [] { Store(RegRoot::CurrentUser, u"Count", RegType::Dword,
                  pexa::win::RegDwordBytes(0x00410042)); },
       u"Count", u"\x0042\x0041"},
      {"missing key", RegRoot::CurrentUser, [] {}, u"InstallLocation", u""},
      {"missing value", RegRoot::CurrentUser,
       [] { Store(RegRoot::CurrentUser, u"Other", RegType::String,
                  pexa::win::RegStringBytes(u"x")); },
       u"InstallLocation", u""},
      {"key that cannot be read", RegRoot::CurrentUser,
       [] {
         // Stored before access is denied, so the empty result comes from the denial and not from
         // a missing value.
         Store(RegRoot::CurrentUser, u"InstallLocation", RegType::String,
               pexa::win::RegStringBytes(u"D:\\Pexa"));
         ASSERT_EQ(pexa::win::SetKeyDenied(RegRoot::CurrentUser, kKey, pexa::win::kRegRead), 0u);
       },
       u"InstallLocation", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what earlier rows stored; otherwise the missing key row would find their
    // InstallLocation.
    std::filesystem::remove_all(root_ / "registry");
    c.setUp();
    const auto read = c.root == RegRoot::CurrentUser ? ReadRegStringHKCU(kKey, c.valueName)
                                                      : ReadRegStringHKLM(kKey, c.valueName);
    EXPECT_EQ(read, c.expected);
  }
}

}  // namespace
}  // namespace mardel

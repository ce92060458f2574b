/*
 * Checks a registry kept in files, one JSON hive per root below a state folder. Tests create or
 * open keys, change them, and read them back through fresh handles, through other processes or
 * from the file itself. Forked children show that a write reaches other processes, that parallel
 * writers do not overwrite each other, and that a writer's death leaves the old hive whole. Other
 * tests cover the 32-bit and 64-bit views, access denials, error codes, and export and import.
 * Where codes matter, both the returned value and GetLastError are compared.
 */
#include "pexa/win/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pexa/win/state_folder.h"
#include "pexa/win/test_support/scoped_state_folder.h"

namespace pexa::win {
namespace {

namespace fs = std::filesystem;

constexpr std::u16string_view kUninstallKey =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{app}_is1";

// Runs `body` in a forked child and answers its exit code (-1 when killed).
int RunInChild(const std::function<int()>& body) {
  // The child leaves through _exit, so it neither returns into the test runner nor runs the
  // parent's exit handlers and flushes its buffered output a second time.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit codes lie between 0 and 255, so -1 cannot be mistaken for one.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Opens the key anew on each call, so the answer comes from the stored hive and not from a handle
// the test already holds. A failure becomes a marker text, which lets a failed comparison show
// whether the key or the value was missing.
std::u16string ReadString(RegRoot root, std::u16string_view key, std::u16string_view name,
                          RegView view = RegView::Default) {
  auto k = RegKey::Open(root, key, kRegRead, view);
  if (!k) return u"<no key>";
  auto v = k->QueryValue(name);
  if (!v) return u"<no value>";
  std::u16string units = RegUnits(v->data);
  // Only one NUL is removed, so extra terminators would still show up in a comparison.
  if (!units.empty() && units.back() == 0) units.pop_back();
  return units;
}

// Each test gets its own stand-in state folder.
class RegistryTest : public ::testing::Test {
 protected:
  // The hook belongs to the whole process, so one left in place would also act on later tests.
  void TearDown() override { internal::SetBeforeHiveRenameHook(nullptr); }
  // Lets a test damage or inspect a hive directly, without going through RegKey.
  fs::path hiveFile(RegRoot root) const {
    return m_root / "registry" / (std::string(RegRootName(root)) + ".json");
  }
  // Must stay above m_root: members are initialised in the order they are declared, and m_root
  // takes its path from this one.
  test_support::ScopedStateFolder m_state;
  const fs::path m_root = m_state.path();
};

TEST_F(RegistryTest, ValueWrittenInOneProcessIsReadInAnother) {
  // The key lies six levels deep, so Create has to make the missing parents as well.
  auto key = RegKey::Create(RegRoot::CurrentUser, kUninstallKey);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->SetString(u"InstallLocation", u"/opt/pexa"), 0u);

  EXPECT_EQ(
      RunInChild([] {
        if (ReadString(RegRoot::CurrentUser, kUninstallKey, u"InstallLocation") != u"/opt/pexa") {
          return 1;
        }
        // Exit code 1 means the child could not read the parent's value, 2 that it could not write
        // its own.
        auto k = RegKey::Open(RegRoot::CurrentUser, kUninstallKey, kRegWrite);
        return k && k->SetDword(u"EnableLUA", 7) == 0 ? 0 : 2;
      }),
      0);
  // The handle was opened before the child wrote, yet it must see the new value without being
  // reopened.
  auto v = key->QueryValue(u"EnableLUA");
  ASSERT_TRUE(v);
  // The number is stored with its lowest byte first, so 7 becomes 7, 0, 0, 0.
  EXPECT_EQ(*v, (RegValue{RegType::Dword, {7, 0, 0, 0}}));
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirCase) {
  ASSERT_TRUE(RegKey::Create(RegRoot::LocalMachine, u"SOFTWARE\\WOW6432Node\\Vendor"));
  // The different spelling must lead to the existing keys, so only Other is new here and the
  // spelling first used is the one listed.
  ASSERT_TRUE(RegKey::Create(RegRoot::LocalMachine, u"software\\Wow6432Node\\Other"));
  auto soft = RegKey::Open(RegRoot::LocalMachine, u"Software");
  ASSERT_TRUE(soft);
  EXPECT_EQ(soft->EnumSubkeys(), (std::vector<std::u16string>{u"WOW6432Node"}));
  auto wow = RegKey::Open(RegRoot::LocalMachine, u"SOFTWARE\\wow6432node", kRegReadWrite);
  ASSERT_TRUE(wow);
  // Sub-keys come back in the order they were created; sorted by name, Other would be first.
  EXPECT_EQ(wow->EnumSubkeys(), (std::vector<std::u16string>{u"Vendor", u"Other"}));

  ASSERT_EQ(wow->SetString(u"DisplayVersion", u"1.0"), 0u);
  // Replaces the data of the existing value but not its name, so one value remains, spelled as in
  // the first write.
  ASSERT_EQ(wow->SetString(u"displayversion", u"2.0"), 0u);
  auto values = wow->EnumValues();
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 1u);
  EXPECT_EQ((*values)[0].name, u"DisplayVersion");
  EXPECT_EQ(ReadString(RegRoot::LocalMachine, u"SOFTWARE\\WOW6432NODE", u"DISPLAYVERSION"), u"2.0");
}

TEST_F(RegistryTest, ThirtyTwoAndSixtyFourBitViewsAreKeptApart) {
  const std::u16string_view key = u"SOFTWARE\\Vendor\\App";
  auto k32 = RegKey::Create(RegRoot::LocalMachine, key, kRegReadWrite, RegView::Bits32);
  auto k64 = RegKey::Create(RegRoot::LocalMachine, key, kRegReadWrite, RegView::Bits64);
  ASSERT_TRUE(k32 && k64);
  ASSERT_EQ(k32->SetString(u"Path", u"32"), 0u);
  ASSERT_EQ(k64->SetString(u"Path", u"64"), 0u);

  // A path that already names WOW6432Node is not redirected again in the 32-bit view; otherwise
  // the last row would look for a second WOW6432Node below the first and find no key.
  const struct {
    const char* name;
    std::u16string_view key;
    RegView view;
    std::u16string expected;
  } cases[] = {
      {"32-bit view", key, RegView::Bits32, u"32"},
      {"64-bit view", key, RegView::Bits64, u"64"},
      {"default view is 64-bit", key, RegView::Default, u"64"},
      {"explicit WOW6432Node path", u"SOFTWARE\\WOW6432Node\\Vendor\\App", RegView::Default, u"32"},
      {"explicit path in 32-bit view", u"Software\\Wow6432Node\\Vendor\\App", RegView::Bits32,
       u"32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadString(RegRoot::LocalMachine, c.key, u"Path", c.view), c.expected);
  }
  // The handle reports the path after redirection, not the one it was asked for.
  EXPECT_EQ(k32->path(), u"SOFTWARE\\WOW6432Node\\Vendor\\App");

  // The user hive is shared by both views.
  auto user32 = RegKey::Create(RegRoot::CurrentUser, key, kRegReadWrite, RegView::Bits32);
  ASSERT_TRUE(user32);
  ASSERT_EQ(user32->SetString(u"Path", u"user"), 0u);
  EXPECT_EQ(ReadString(RegRoot::CurrentUser, key, u"Path", RegView::Bits64), u"user");
}

// Stands for a crash after the new hive has been written and before it replaces the old one. Code
// 9 differs from the 0 the child would return if the hook never ran.
void DieBeforeRename() {
  ::_exit(9);
}

TEST_F(RegistryTest, WriterDyingBeforeRenameLeavesThePreviousHive) {
  auto key = RegKey::Create(RegRoot::CurrentUser, u"SOFTWARE\\pexa");
  ASSERT_TRUE(key);
  ASSERT_EQ(key->SetString(u"zarn", u"first"), 0u);

  EXPECT_EQ(RunInChild([&] {
              // Set only in the child, whose memory is a copy, so the parent's later write goes
              // through normally.
              internal::SetBeforeHiveRenameHook(&DieBeforeRename);
              // The child dies inside this call, so the write to "other" below is not reached.
              key->SetString(u"zarn", u"second");
              key->SetString(u"other", u"x");
              return 0;
            }),
            9);
  EXPECT_EQ(ReadString(RegRoot::CurrentUser, u"SOFTWARE\\pexa", u"zarn"), u"first");
  EXPECT_EQ(ReadString(RegRoot::CurrentUser, u"SOFTWARE\\pexa", u"other"), u"<no value>");
  // The dead writer's lock is gone and its temporary file does not get in the way.
  ASSERT_EQ(key->SetString(u"zarn", u"third"), 0u);
  EXPECT_EQ(ReadString(RegRoot::CurrentUser, u"SOFTWARE\\pexa", u"zarn"), u"third");
}

// Each writer has to read, change and replace the hive as one step under a lock; if two could
// overlap, the later rename would drop the values of the earlier one.
TEST_F(RegistryTest, ConcurrentWritersInSeveralProcessesLoseNoValue) {
  ASSERT_TRUE(RegKey::Create(RegRoot::LocalMachine, u"SOFTWARE\\shared"));
  constexpr int kProcesses = 4;
  constexpr int kValuesEach = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // Each child opens its own key after the fork, so no handle is shared between the writers.
      auto k = RegKey::Open(RegRoot::LocalMachine, u"SOFTWARE\\shared", kRegWrite);
      for (int i = 0; i < kValuesEach && k; ++i) {
        // The names run from p0v0 to p3v24 without repeats, so a lost write shows as a count below
        // 100.
        std::string name = "p" + std::to_string(p) + "v" + std::to_string(i);
        if (k->SetDword(std::u16string(name.begin(), name.end()), i) != 0) ::_exit(1);
      }
      ::_exit(k ? 0 : 2);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child exits with 1 when a write failed and with 2 when the key did not open.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto k = RegKey::Open(RegRoot::LocalMachine, u"SOFTWARE\\shared");
  ASSERT_TRUE(k);
  auto values = k->EnumValues();
  ASSERT_TRUE(values);
  EXPECT_EQ(values->size(), size_t{kProcesses * kValuesEach});
}

// The two reading rules callers apply to string data: drop the last unit
// (taken to be the terminator), or drop every trailing NUL.
std::u16string DropLastUnit(const RegValue& v) {
  // Six bytes are three units, of which two are kept. The test for zero units keeps the unsigned
  // subtraction from wrapping on empty data.
  std::u16string units(v.data.size() / 2 > 0 ? v.data.size() / 2 - 1 : 0, u'\0');
  std::u16string all = RegUnits(v.data);
  std::copy_n(all.begin(), units.size(), units.begin());
  return units;
}

std::u16string DropTrailingNuls(const RegValue& v) {
  std::u16string units = RegUnits(v.data);
  while (!units.empty() && units.back() == 0) units.pop_back();
  return units;
}

TEST_F(RegistryTest, StringsKeepTheirTerminatorOrItsAbsence) {
  auto key = RegKey::Create(RegRoot::CurrentUser, u"SOFTWARE\\strings");
  ASSERT_TRUE(key);
  // The bytes must come back exactly as written, since the two reading rules disagree where the
  // terminator is absent or doubled. Without one, dropping the last unit turns "abc" into "ab".
  // The number 0x00410042 is stored as 42 00 41 00, which reads as "BA", or as "B" once the last
  // unit is dropped.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::u16string dropLast;
    std::u16string dropNuls;
  } cases[] = {
      {"with terminator", RegStringBytes(u"abc"), u"abc", u"abc"},
      {"without terminator", {'a', 0, 'b', 0, 'c', 0}, u"ab", u"abc"},
      {"two terminators", {'a', 0, 0, 0, 0, 0}, std::u16string(u"a\0", 2), u"a"},
      {"empty with terminator", RegStringBytes(u""), u"", u""},
      {"number as string data", RegDwordBytes(0x00410042), u"\x0042", u"\x0042\x0041"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(key->SetValue(u"v", RegType::String, c.bytes), 0u);
    auto v = key->QueryValue(u"v");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->data, c.bytes);
    EXPECT_EQ(DropLastUnit(*v), c.dropLast);
    EXPECT_EQ(DropTrailingNuls(*v), c.dropNuls);
  }
}

TEST_F(RegistryTest, FailuresAnswerWindowsCodesAndSetLastError) {
  auto key = RegKey::Create(RegRoot::CurrentUser, u"SOFTWARE\\a\\b");
  ASSERT_TRUE(key);
  // Opened with the default access, which is reading only; a later row expects a write through it
  // to be refused.
  auto readOnly = RegKey::Open(RegRoot::CurrentUser, u"SOFTWARE\\a");
  ASSERT_TRUE(readOnly);
  ASSERT_TRUE(RegKey::Create(RegRoot::CurrentUser, u"SOFTWARE\\locked"));
  ASSERT_EQ(SetKeyDenied(RegRoot::CurrentUser, u"SOFTWARE\\locked", kRegRead), 0u);

  // Brings both kinds of result to one code: a WinError is passed on as it is, and anything else
  // gives 0 on success or its error.
  auto codeOf = [](const auto& result) -> WinError {
    if constexpr (std::is_same_v<std::decay_t<decltype(result)>, WinError>) {
      return result;
    } else {
      return result ? 0 : result.error();
    }
  };
  // The rows run in order on shared state, so they cannot be rearranged freely. The denial on
  // "locked" is widened halfway through, and "delete tree" removes the key that the last two rows
  // then use through their old handle, which gives 1018.
  const struct {
    const char* name;
    std::function<WinError()> call;
    WinError expected;
  } cases[] = {
      {"missing key", [&] { return codeOf(RegKey::Open(RegRoot::CurrentUser, u"SOFTWARE\\none")); },
       2},
      {"missing value", [&] { return codeOf(key->QueryValue(u"none")); }, 2},
      {"delete missing value", [&] { return key->DeleteValue(u"none"); }, 2},
      {"write through read-only key", [&] { return readOnly->SetDword(u"x", 1); }, 5},
      {"open denied key",
       [&] { return codeOf(RegKey::Open(RegRoot::CurrentUser, u"software\\LOCKED")); }, 5},
      {"denied key still opens for writing",
       [&] { return codeOf(RegKey::Open(RegRoot::CurrentUser, u"SOFTWARE\\locked", kRegWrite)); },
       0},
      {"create under write-denied key",
       [&] {
         // Now writing is denied too, and the refusal must also stop keys from being made further
         // down.
         SetKeyDenied(RegRoot::CurrentUser, u"SOFTWARE\\locked", kRegRead | kRegWrite);
         return codeOf(RegKey::Create(RegRoot::CurrentUser, u"SOFTWARE\\locked\\new\\deeper"));
       },
       5},
      {"denial covers the keys below",
       [&] {
         // The key is made before the denial, so the row shows that Create is refused even for a
         // key that exists.
         RegKey::Create(RegRoot::LocalMachine, u"SOFTWARE\\pexa");
         // An empty path names the root itself, so the denial covers the whole hive.
         SetKeyDenied(RegRoot::LocalMachine, u"", kRegWrite);
         return codeOf(RegKey::Create(RegRoot::LocalMachine, u"SOFTWARE\\pexa"));
       },
       5},
      {"reading below a write denial",
       [&] { return codeOf(RegKey::Open(RegRoot::LocalMachine, u"SOFTWARE\\pexa")); }, 0},
      {"delete key with sub-keys",
       [&] { return RegKey::Create(RegRoot::CurrentUser, u"SOFTWARE")->DeleteSubkey(u"a"); }, 5},
      {"existing key",
       [&] { return codeOf(RegKey::Open(RegRoot::CurrentUser, u"SOFTWARE\\A\\B")); }, 0},
      {"delete tree",
       [&] { return RegKey::Create(RegRoot::CurrentUser, u"SOFTWARE")->DeleteTree(u"a"); }, 0},
      {"use of a deleted key", [&] { return key->SetDword(u"x", 1); }, 1018},
      {"query in a deleted key", [&] { return codeOf(key->QueryValue(u"x")); }, 1018},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A value that no row expects, so a call that leaves the last error untouched is noticed;
    // successful calls must set it to 0.
    SetLastError(12345);
    EXPECT_EQ(c.call(), c.expected);
    EXPECT_EQ(GetLastError(), c.expected);
  }
}

TEST_F(RegistryTest, SystemFailuresAnswerTheirMappedCodes) {
  // A folder where the hive file should be: reading it fails with EISDIR.
  fs::create_directories(hiveFile(RegRoot::LocalMachine));
  auto open = RegKey::Open(RegRoot::LocalMachine, u"SOFTWARE");
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error(), error::kAccessDenied);
  EXPECT_EQ(GetLastError(), error::kAccessDenied);

  // A state folder below a file: ENOTDIR.
  fs::path file = m_root / "file";
  std::ofstream(file) << "x";
  ::setenv(kStandinRootEnv, (file / "state").c_str(), 1);
  // The state folder would have to lie below a regular file, so it cannot be created. The variable
  // changed in the middle of the test, so the call must look the folder up again.
  auto create = RegKey::Create(RegRoot::CurrentUser, u"SOFTWARE");
  ASSERT_FALSE(create);
  EXPECT_EQ(create.error(), error::kPathNotFound);
  EXPECT_EQ(GetLastError(), error::kPathNotFound);
}

TEST_F(RegistryTest, CorruptHiveIsReportedAndNotOverwritten) {
  ASSERT_TRUE(RegKey::Create(RegRoot::CurrentUser, u"SOFTWARE"));
  { std::ofstream(hiveFile(RegRoot::CurrentUser)) << "{not json"; }
  auto open = RegKey::Open(RegRoot::CurrentUser, u"SOFTWARE");
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error(), error::kBadDb);
  // Create must fail as well, because starting over with an empty hive would wipe out whatever the
  // damaged file still holds.
  EXPECT_FALSE(RegKey::Create(RegRoot::CurrentUser, u"SOFTWARE\\x"));
  std::ifstream in(hiveFile(RegRoot::CurrentUser));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{not json");
}

TEST_F(RegistryTest, ExportGivesReadableFormsAndImportRestoresTheBytes) {
  auto key = RegKey::Create(RegRoot::LocalMachine, u"SOFTWARE\\Policies\\System");
  ASSERT_TRUE(key);
  // The second string lies outside the 16-bit range and takes two units, so the list also tests
  // surrogate pairs.
  const std::u16string multi[] = {u"a", u"\U0001F600"};
  // Some of these do not fit the readable form of their type: a string without terminator, a lone
  // surrogate, which UTF-8 cannot express, and a DWORD of two bytes. The first is expected as hex
  // "6100" and the last as "0102", so that no byte is lost.
  const RegNamedValue values[] = {
      {u"EnableLUA", {RegType::Dword, RegDwordBytes(1)}},
      {u"Big", {RegType::Qword, RegQwordBytes(0x1122334455667788ull)}},
      {u"Name", {RegType::String, RegStringBytes(u"C:\\Pexa \u00e9")}},
      {u"NoTerminator", {RegType::String, {'a', 0}}},
      {u"Lone", {RegType::ExpandString, RegStringBytes(u"\xD800")}},
      {u"List", {RegType::MultiString, RegMultiStringBytes(multi)}},
      {u"Blob", {RegType::Binary, {0, 1, 0xfe}}},
      {u"ShortDword", {RegType::Dword, {1, 2}}},
  };
  for (const auto& v : values) ASSERT_EQ(key->SetValue(v.name, v.value.type, v.value.data), 0u);
  // Set after the values are written, because a write denial also covers the keys below.
  ASSERT_EQ(SetKeyDenied(RegRoot::LocalMachine, u"SOFTWARE\\Policies", kRegWrite), 0u);

  auto exported = ExportHive(RegRoot::LocalMachine);
  ASSERT_TRUE(exported);
  for (const char* form : {R"("number": 1)", R"("text": "C:\\Pexa é")", R"("hex": "6100")",
                           R"("strings": [)", R"("hex": "0102")", R"("deny": [)"}) {
    EXPECT_NE(exported->find(form), std::string::npos) << form << "\n" << *exported;
  }

  // Importing into the other root shows that the text alone carries the content.
  ASSERT_TRUE(ImportHive(RegRoot::CurrentUser, *exported, RegImport::Replace));
  auto copy = RegKey::Open(RegRoot::CurrentUser, u"SOFTWARE\\Policies\\System");
  ASSERT_TRUE(copy);
  auto copied = copy->EnumValues();
  ASSERT_TRUE(copied);
  ASSERT_EQ(copied->size(), std::size(values));
  for (size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*copied)[i].name, values[i].name);
    EXPECT_EQ((*copied)[i].value, values[i].value);
  }
  // The denial travels with the export, so the copied key refuses writing too.
  auto denied = RegKey::Open(RegRoot::CurrentUser, u"SOFTWARE\\Policies", kRegWrite);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), error::kAccessDenied);
}

TEST_F(RegistryTest, ImportMergesAndRejectsMalformedInput) {
  auto key = RegKey::Create(RegRoot::CurrentUser, u"SOFTWARE\\m");
  ASSERT_TRUE(key);
  ASSERT_EQ(key->SetString(u"keep", u"1"), 0u);
  // The import spells the keys "software" and "M", which must merge into the existing SOFTWARE\m
  // and leave its other value alone.
  ASSERT_TRUE(ImportHive(RegRoot::CurrentUser, R"({"keys": [{"name": "software", "keys": [
      {"name": "M", "values": [{"name": "added", "type": "REG_DWORD", "number": 5}]}]}]})"));
  EXPECT_EQ(ReadString(RegRoot::CurrentUser, u"SOFTWARE\\m", u"keep"), u"1");
  ASSERT_TRUE(key->QueryValue(u"added"));

  // In order: cut-off JSON, a value without data, text for a number type, 4294967296, which is one
  // more than 32 bits hold, a digit that is not hex, a backslash inside a key name, and an unknown
  // access word.
  for (const char* bad : {
           "[1",
           R"({"values": [{"name": "x", "type": "REG_SZ"}]})",
           R"({"values": [{"name": "x", "type": "REG_DWORD", "text": "1"}]})",
           R"({"values": [{"name": "x", "type": "REG_DWORD", "number": 4294967296}]})",
           R"({"values": [{"name": "x", "type": "REG_BINARY", "hex": "0g"}]})",
           R"({"keys": [{"name": "a\\b"}]})",
           R"({"keys": [{"name": "a", "deny": ["execute"]}]})",
       }) {
    SCOPED_TRACE(bad);
    auto result = ImportHive(RegRoot::CurrentUser, bad);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
  }
  EXPECT_EQ(ReadString(RegRoot::CurrentUser, u"SOFTWARE\\m", u"keep"), u"1");
}

}  // namespace
}  // namespace pexa::win

// The client's install information and the registry text operations, over
// registry fixtures in a private stand-in state folder.

#include "utils/version.h"

#include <gtest/gtest.h>

#include "env_scope.h"
#include "log_capture.h"
#include "pexa/win/registry.h"
#include "pexa/win/test_support/scoped_state_folder.h"
#include "pexa/win/token.h"
#include "utils/reg.h"

namespace tessel_vuder::utils::version {
namespace {

namespace win = pexa::win;
using win::RegRoot;

// Holds the machine-wide UAC settings that set_policy writes.
constexpr std::u16string_view kPolicy =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

// The uninstall entry's values; none: the value is absent.
struct Entry {
  // The defaults match the folder, uninstaller and channel text that info() fills in, so a row
  // overrides only the value it is about.
  std::optional<std::u16string> app_path = u"C:\\Pexa";
  std::optional<std::u16string> version = u"1.0.0";
  std::optional<std::u16string> uninstall = u"C:\\Pexa\\unins000.exe";
  std::optional<std::u16string> app_ch = u"pexapan@web";
};

// The ASSERT macros need a void function, and a failure leaves only this helper: the calling test
// runs on with a partly written entry.
void write_entry(RegRoot root, std::u16string_view path, const Entry& e) {
  auto key = win::RegKey::Create(root, path);
  ASSERT_TRUE(key);
  const std::pair<std::u16string_view, const std::optional<std::u16string>*> values[] = {
      {u"Inno Setup: App Path", &e.app_path},
      {u"DisplayVersion", &e.version},
      {u"UninstallString", &e.uninstall},
      {u"Appch", &e.app_ch},
  };
  for (const auto& [name, value] : values) {
    // An unset optional writes nothing, which differs from writing an empty text: that would still
    // create the value.
    if (*value) {
      ASSERT_EQ(key->SetString(name, **value), 0u);
    }
  }
}

// Registry key names ignore case, so a caller may spell the Wow6432Node part differently from the
// code that reads it. For example, entry_path(true, u"WOW6432Node") starts with
// SOFTWARE\WOW6432Node\Microsoft.
std::u16string entry_path(bool wow, std::u16string_view wow_spelling = u"Wow6432Node") {
  std::u16string path = u"SOFTWARE\\";
  if (wow) path += std::u16string(wow_spelling) + u"\\";
  return path +
         u"Microsoft\\Windows\\CurrentVersion\\Uninstall\\{7c3e91d0-5a6f-4e12-9b8d-2f0a6c4e1b57}_"
         u"is1";
}

// With EnableLUA 1, a ConsentPromptBehaviorUser of 0 makes Windows refuse a standard user's
// elevation requests outright, while 1 asks for credentials.
void set_policy(std::uint32_t enable_lua, std::uint32_t consent) {
  auto key = win::RegKey::Create(RegRoot::LocalMachine, kPolicy);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->SetDword(u"EnableLUA", enable_lua), 0u);
  ASSERT_EQ(key->SetDword(u"ConsentPromptBehaviorUser", consent), 0u);
}

InstallInfo info(std::string version, InstallMode mode, bool is64bit,
                 std::string app_ch = "pexapan@web") {
  InstallInfo i;
  i.version = std::move(version);
  i.mode = mode;
  // Follows from the version alone: an entry without DisplayVersion counts as not installed even
  // though its folder and uninstaller are filled in.
  i.installed = !i.version.empty();
  i.is64bit = is64bit;
  i.app_path = "C:\\Pexa";
  i.uninstall_str = "C:\\Pexa\\unins000.exe";
  i.app_ch = std::move(app_ch);
  return i;
}

// Gives each test its own registry state and log capture. Token facts are set outside the fixture
// object, so a test calls Facts for them and TearDown takes them away again.
class VersionTest : public ::testing::Test {
 protected:
  void TearDown() override { win::SetTokenFactsProvider({}); }
  static void Facts(bool elevated, bool admin) {
    // Captures by value because the provider is called after this function has returned and its
    // parameters are gone.
    win::SetTokenFactsProvider([=] { return win::TokenFacts{elevated, admin}; });
  }

  win::test_support::ScopedStateFolder state_;
  testing::LogCapture log_;
};

// Each row seeds the registry, sets the token facts, and then checks both the chosen install and
// the log line that explains the choice.
TEST_F(VersionTest, FetchAppInfoChoosesTheInstallThatCounts) {
  Entry no_version;
  no_version.version.reset();
  const struct {
    const char* name;
    std::function<void()> seed;
    bool elevated, admin;
    InstallInfo expected;
    std::string line;  // a log line that must be there, with its level
  } rows[] = {
      {"32- and 64-bit machine entries",
       [] {
         // The entry under Wow6432Node is the one expected, and it is reported with is64bit true.
         // The upper-case spelling checks that the lookup ignores case.
         write_entry(RegRoot::LocalMachine, entry_path(true, u"WOW6432Node"),
                     Entry{.version = u"2.0.0"});
         write_entry(RegRoot::LocalMachine, entry_path(false), Entry{});
       },
       true, true, info("2.0.0", InstallMode::HKLM, true),
       "INFO][tessel_vuder::utils::version] [fetch_app_info] 当前已安装主应用 >> " +
           debug(info("2.0.0", InstallMode::HKLM, true))},
      {"two installs and no way to elevate",
       [] {
         write_entry(RegRoot::LocalMachine, entry_path(false), Entry{});
         write_entry(RegRoot::CurrentUser, entry_path(false), Entry{.version = u"1.5.0"});
         // UAC is on and elevation is refused, so the user's 1.5.0 is expected over the machine's
         // 1.0.0.
         set_policy(1, 0);
       },
       false, false, info("1.5.0", InstallMode::HKCU, false),
       "INFO][tessel_vuder::utils::version] [fetch_app_info] 用户安装了双版本且无法提权，使用 HKCU "
       "安装信息: " +
           debug(info("1.5.0", InstallMode::HKCU, false))},
      {"two installs and a consent prompt",
       [] {
         write_entry(RegRoot::LocalMachine, entry_path(false), Entry{});
         write_entry(RegRoot::CurrentUser, entry_path(false), Entry{.version = u"1.5.0"});
         // Only the consent value differs from the row before. Elevation is now possible, so the
         // machine's 1.0.0 is expected although the user's 1.5.0 is higher: the version does not
         // decide.
         set_policy(1, 1);
       },
       false, false, info("1.0.0", InstallMode::HKLM, false),
       "[fetch_app_info] 当前已安装主应用 >> "},
      {"machine entry without a version, elevated",
       [no_version] {
         // The user's complete 1.5.0 entry must not step in for the machine entry. The result
         // keeps the machine entry's other fields, and the warning lists the three values that
         // were found.
         write_entry(RegRoot::LocalMachine, entry_path(false), no_version);
         write_entry(RegRoot::CurrentUser, entry_path(true), Entry{.version = u"1.5.0"});
       },
       true, true, info("", InstallMode::HKLM, false),
       "WARN][tessel_vuder::utils::version] [fetch_info] >> 获取注册表字段失败！all_fields "
       "Inno Setup: App Path,UninstallString,Appch,, info: " +
           debug(info("", InstallMode::HKLM, false))},
      {"no entry", [] {}, true, true, InstallInfo{},
       "WARN][tessel_vuder::utils::version] [fetch_app_info] >> 获取安装信息失败！ The system "
       "cannot find the file "
       "specified. (os error 2)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new folder per row keeps the keys of earlier rows out. It must exist before seed() writes,
    // or the entries would land in the fixture's folder.
    win::test_support::ScopedStateFolder fresh;
    log_.clear();
    row.seed();
    Facts(row.elevated, row.admin);
    const InstallInfo got = fetch_app_info();
    EXPECT_EQ(got, row.expected) << debug(got);
    // Exactly one match is required, so logging the line twice fails as well. This relies on the
    // log being cleared at the start of the row.
    EXPECT_EQ(log_.matching(row.line).size(), 1u) << row.line;
  }
  // The "no entry" row compares with InstallInfo{}, so these checks pin down what that default
  // means.
  EXPECT_EQ(InstallInfo{}.mode, InstallMode::HKCU);
  EXPECT_TRUE(InstallInfo{}.app_ch.empty());
}

TEST_F(VersionTest, MainAppDirIsTheInstallFolderOrTheWorkingFolderOfADevelopmentRun) {
  Facts(true, true);
  EXPECT_EQ(get_main_app_dir(), std::nullopt);
  write_entry(RegRoot::LocalMachine, entry_path(false), Entry{});
  EXPECT_EQ(get_main_app_dir(), std::filesystem::path("C:\\Pexa"));
  // Set last because it holds until the end of the test. The install entry is still there, which
  // shows that the variable wins over it.
  testing::EnvVarScope dev("TESSEL_VUDER_DEV", "1");
  EXPECT_EQ(get_main_app_dir(), std::filesystem::current_path());
}

TEST_F(VersionTest, AMissingUninstallKeyCostsOneDebugLine) {
  // The arguments appear in the log line below as is_sys and is64bit; the second one leads to the
  // Wow6432Node path.
  auto read = read_install_info(false, true);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "The system cannot find the file specified. (os error 2)");
  const auto lines = log_.matching("尝试读取path路径下的注册表");
  ASSERT_EQ(lines.size(), 1u);
  // Searches from the level onwards, since what precedes it in the line is not part of the check.
  EXPECT_NE(
      lines[0].find(
          " DEBUG][tessel_vuder::utils::version] 尝试读取path路径下的注册表SOFTWARE\\Wow6432Node\\"
          "Microsoft\\Windows\\CurrentVersion\\Uninstall\\{7c3e91d0-5a6f-4e12-9b8d-2f0a6c4e1b57}_"
          "is1"
          ",is_sys:false,is64bit:true,error:The system cannot find the file specified. (os error "
          "2)"),
      std::string::npos)
      << lines[0];
}

TEST_F(VersionTest, GetRegValStrReadsTextTypes) {
  auto key = win::RegKey::Create(RegRoot::CurrentUser, u"SOFTWARE\\fixture");
  ASSERT_TRUE(key);
  const std::u16string multi[] = {u"first", u"second"};
  // An unpaired surrogate has no UTF-8 form, so the reader is expected to put U+FFFD (bytes EF BF
  // BD) in its place and keep the letters around it.
  const std::u16string lone_surrogate = {u'a', static_cast<char16_t>(0xD800), u'b'};
  ASSERT_EQ(key->SetString(u"plain", u"text"), 0u);
  // The variable must come back unexpanded, as %TEMP%\x.
  ASSERT_EQ(key->SetString(u"expand", u"%TEMP%\\x", win::RegType::ExpandString), 0u);
  ASSERT_EQ(key->SetValue(u"multi", win::RegType::MultiString, win::RegMultiStringBytes(multi)),
            0u);
  // The explicit length 5 keeps both trailing NULs in the stored text; without it the string would
  // end at "abc" and the case would test nothing.
  ASSERT_EQ(key->SetString(u"extra_nuls", std::u16string(u"abc\0\0", 5)), 0u);
  ASSERT_EQ(key->SetString(u"surrogate", lone_surrogate), 0u);
  ASSERT_EQ(key->SetDword(u"number", 7), 0u);
  const struct {
    const char* name;
    std::string text;
    const char* error;  // none: no ERROR line
  } rows[] = {
      {"plain", "text", nullptr},
      {"expand", "%TEMP%\\x", nullptr},
      {"multi", "first\nsecond", nullptr},
      {"extra_nuls", "abc", nullptr},
      {"surrogate",
       "a\xEF\xBF\xBD"
       "b",
       nullptr},
      {"number", "",
       "读取注册表异常:key number, err Data of this type is not supported. (os error 1630)"},
      {"absent", "",
       "读取注册表异常:key absent, err The system cannot find the file specified. (os error 2)"},
  };
  // A failed read also returns an empty text, so only the ERROR line tells a wrong type or a
  // missing value from a stored empty text.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    log_.clear();
    EXPECT_EQ(get_reg_val_str(*key, row.name), row.text);
    const auto errors = log_.matching("ERROR]");
    if (row.error) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_TRUE(
          errors[0].ends_with(std::string("ERROR][tessel_vuder::utils::version] ") + row.error))
          << errors[0];
    } else {
      EXPECT_TRUE(errors.empty());
    }
  }
}

TEST_F(VersionTest, RegTextOperations) {
  const std::u16string key = u"SOFTWARE\\pexa-cloud-drive\\config\\vuder-service";
  ASSERT_TRUE(reg::write_string(RegRoot::CurrentUser, key, u"empty", u""));
  auto opened = win::RegKey::Open(RegRoot::CurrentUser, key, win::kRegReadWrite);
  ASSERT_TRUE(opened);
  // An empty text is stored as its UTF-16 terminator alone, two zero bytes, and not as a value of
  // no length.
  EXPECT_EQ(opened->QueryValue(u"empty").value(), (win::RegValue{win::RegType::String, {0, 0}}));
  // Unlike get_reg_val_str, this read separates the cases: a stored empty text gives an empty
  // string, a failure gives nullopt.
  EXPECT_EQ(reg::read_string(RegRoot::CurrentUser, key, u"empty"), std::string());
  EXPECT_EQ(log_.matching("INFO][tessel_vuder::utils::reg] RegGetValueW "
                          "sub_key=SOFTWARE\\pexa-cloud-drive\\config\\"
                          "vuder-service value_name=empty result=")
                .size(),
            1u);

  ASSERT_EQ(opened->SetDword(u"number", 1), 0u);
  // A wrong type and a missing value both fail at the size query, while a missing key already
  // fails when the key is opened.
  const struct {
    const char* name;
    std::u16string sub_key;
    std::u16string value;
    const char* error;
  } rows[] = {
      {"a REG_DWORD", key, u"number", "RegGetValueW size error "},
      {"a missing value", key, u"absent", "RegGetValueW size error "},
      {"a missing key", u"SOFTWARE\\absent", u"zarn", "RegOpenKeyExW call error "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    log_.clear();
    EXPECT_EQ(reg::read_string(RegRoot::CurrentUser, row.sub_key, row.value), std::nullopt);
    const auto errors = log_.matching("ERROR]");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(std::string("ERROR][tessel_vuder::utils::reg] ") + row.error),
              std::string::npos);
  }

  log_.clear();
  // Comes last because the denial stays on the key and would make later writes to it fail.
  ASSERT_EQ(win::SetKeyDenied(RegRoot::CurrentUser, key, win::kRegWrite), 0u);
  EXPECT_FALSE(reg::write_string(RegRoot::CurrentUser, key, u"zarn", u"x"));
  EXPECT_EQ(log_.matching("ERROR][tessel_vuder::utils::reg] RegCreateKeyExW call error Access is "
                          "denied. (os error 5)")
                .size(),
            1u);
}

}  // namespace
}  // namespace tessel_vuder::utils::version

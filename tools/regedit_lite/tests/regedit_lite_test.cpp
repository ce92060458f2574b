/*
 * Runs the regedit-lite program as a child process and compares its exit status and output with
 * what the registry API shows in this process. Both sides work on the hives of the fixture's state
 * folder: a value the child imports must be readable through RegKey here, and a value set here
 * must survive an export and import.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pexa/win/registry.h"
#include "pexa/win/test_support/scoped_state_folder.h"

namespace pexa::win {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status;
  std::string out;
};

// Runs regedit-lite through the shell with the test's state folder.
ToolRun RegeditLite(const std::string& args) {
  // A shell splits this text, so paths in args must not need quoting. Standard error joins the
  // pipe so that usage and failure messages end up in out.
  std::string command = std::string(REGEDIT_LITE) + " " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ToolRun run{-1, {}};
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) run.out.append(buf, n);
  int status = ::pclose(pipe);
  // pclose returns a wait status, which has to be decoded before it can be compared with an exit
  // code.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class RegeditLiteTest : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& text) {
    fs::path p = m_root / name;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // tool reads it.
    std::ofstream(p) << text;
    return p;
  }
  test_support::ScopedStateFolder m_state;
  // Initialised from m_state, so it must stay declared after it.
  const fs::path m_root = m_state.path();
};

TEST_F(RegeditLiteTest, ImportedValuesAreReadThroughTheRegistry) {
  fs::path doc = write("setup.json", R"({
    "HKCU": {"keys": [{"name": "SOFTWARE", "keys": [{"name": "pexa", "values": [
      {"name": "InstallLocation", "type": "REG_SZ", "text": "/opt/pexa"},
      {"name": "Cut", "type": "REG_SZ", "hex": "41004200"}]}]}]},
    "HKEY_LOCAL_MACHINE": {"keys": [{"name": "SOFTWARE", "keys": [{"name": "Policies",
      "values": [{"name": "EnableLUA", "type": "REG_DWORD", "number": 1}]}]}]}
  })");
  ToolRun run = RegeditLite("import " + doc.string());
  ASSERT_EQ(run.status, 0) << run.out;

  // The case differs from the imported names, so this also checks that key lookup ignores case.
  auto user = RegKey::Open(RegRoot::CurrentUser, u"software\\PEXA");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->QueryValue(u"InstallLocation")->data, RegStringBytes(u"/opt/pexa"));
  // The hex form keeps its bytes as given: 41 00 42 00 is AB in UTF-16LE with no terminator.
  EXPECT_EQ(user->QueryValue(u"Cut")->data, (std::vector<std::uint8_t>{'A', 0, 'B', 0}));
  auto machine = RegKey::Open(RegRoot::LocalMachine, u"SOFTWARE\\Policies");
  ASSERT_TRUE(machine);
  EXPECT_EQ(machine->QueryValue(u"EnableLUA")->data, RegDwordBytes(1));

  ToolRun exported = RegeditLite("export HKLM");
  ASSERT_EQ(exported.status, 0) << exported.out;
  EXPECT_NE(exported.out.find(R"("HKEY_LOCAL_MACHINE")"), std::string::npos) << exported.out;
  EXPECT_NE(exported.out.find(R"("number": 1)"), std::string::npos) << exported.out;
  EXPECT_EQ(exported.out.find("HKEY_CURRENT_USER"), std::string::npos) << exported.out;
}

TEST_F(RegeditLiteTest, ExportThenReplaceRestoresTheHives) {
  auto key = RegKey::Create(RegRoot::CurrentUser, u"SOFTWARE\\a");
  ASSERT_TRUE(key);
  ASSERT_EQ(key->SetString(u"v", u"before"), 0u);
  fs::path saved = m_root / "saved.json";
  ASSERT_EQ(RegeditLite("export -o " + saved.string()).status, 0);

  // Both changes come after the export. A merge would put v back but leave the extra key; only a
  // replace removes it.
  ASSERT_EQ(key->SetString(u"v", u"after"), 0u);
  ASSERT_TRUE(RegKey::Create(RegRoot::CurrentUser, u"SOFTWARE\\extra"));
  ToolRun run = RegeditLite("import --replace " + saved.string());
  ASSERT_EQ(run.status, 0) << run.out;
  // This handle was opened before the import, yet it must show the hive the child process wrote.
  EXPECT_EQ(key->QueryValue(u"v")->data, RegStringBytes(u"before"));
  EXPECT_FALSE(RegKey::Open(RegRoot::CurrentUser, u"SOFTWARE\\extra"));
}

TEST_F(RegeditLiteTest, BadInputIsRefusedWithAMessage) {
  const struct {
    const char* name;
    std::string args;
    // 2 means a usage error, 1 a command that was understood but failed.
    int status;
  } cases[] = {
      {"no command", "", 2},
      {"unknown command", "frobnicate", 2},
      {"missing file", "import " + (m_root / "none.json").string(), 1},
      {"not json", "import " + write("bad.json", "{").string(), 1},
      {"unknown root", "import " + write("root.json", R"({"HKCR": {}})").string(), 1},
      {"bad value",
       "import " + write("value.json", R"({"HKCU": {"values": [{"name": "x", "type": "REG_SZ"}]}})")
                       .string(),
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun run = RegeditLite(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_FALSE(run.out.empty());
  }
  // The empty path opens the root key, which shows that no refused import left a value or key
  // behind.
  auto hive = RegKey::Open(RegRoot::CurrentUser, u"");
  ASSERT_TRUE(hive);
  EXPECT_TRUE(hive->EnumValues()->empty());
  EXPECT_TRUE(hive->EnumSubkeys()->empty());
}

}  // namespace
}  // namespace pexa::win

// Elevation checks over the token stand-in and the UAC policy in the registry.

#include "utils/access.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "log_capture.h"
#include "pexa/win/registry.h"
#include "pexa/win/test_support/scoped_state_folder.h"
#include "pexa/win/token.h"

namespace tessel_vuder::utils::access {
namespace {

namespace win = pexa::win;
constexpr std::u16string_view kPolicy =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

struct PolicyValue {
  std::u16string name;
  std::optional<std::uint32_t> dword;  // none: stored as REG_SZ "1"
};

// Facts() overrides what the token says and Policy() writes registry values, so a case describes
// one machine and then asks. log_ shows whether a registry read failed.
class AccessTest : public ::testing::Test {
 protected:
  // An empty provider takes the override away, so the facts of one case do not reach the next.
  void TearDown() override { win::SetTokenFactsProvider({}); }
  static void Facts(bool elevated, bool admin) {
    win::SetTokenFactsProvider([=] { return win::TokenFacts{elevated, admin}; });
  }
  static void Policy(const std::vector<PolicyValue>& values) {
    auto key = win::RegKey::Create(win::RegRoot::LocalMachine, kPolicy);
    // ASSERT_* returns from this helper only: the calling test goes on after the failure is
    // recorded.
    ASSERT_TRUE(key);
    for (const auto& v : values) {
      if (v.dword) {
        ASSERT_EQ(key->SetDword(v.name, *v.dword), 0u);
      } else {
        ASSERT_EQ(key->SetString(v.name, u"1"), 0u);
      }
    }
  }

  win::test_support::ScopedStateFolder state_;
  testing::LogCapture log_;
};

TEST_F(AccessTest, TokenAnswers) {
  // The middle row tells the two functions apart: an administrator without elevation passes
  // is_admin() but not check_elevation().
  const struct {
    const char* name;
    bool elevated, admin;
    bool check_elevation, is_admin;
  } rows[] = {
      {"elevated administrator", true, true, true, true},
      {"administrator without elevation", false, true, false, true},
      {"standard user", false, false, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Facts(row.elevated, row.admin);
    EXPECT_EQ(check_elevation(), row.check_elevation);
    EXPECT_EQ(is_admin(), row.is_admin);
  }
  EXPECT_TRUE(log_.matching("ERROR]").empty());
}

TEST_F(AccessTest, AnAdministratorCanAlwaysElevate) {
  Facts(false, true);
  // For a standard user either value means no, as the first two rows of the table below show, so a
  // true here can only come from the administrator argument.
  Policy({{u"EnableLUA", 0}, {u"ConsentPromptBehaviorUser", 0}});
  EXPECT_TRUE(can_elevate(is_admin()));
  // With the policy key gone nothing is read either.
  auto root = win::RegKey::Open(win::RegRoot::LocalMachine, u"", win::kRegReadWrite);
  ASSERT_TRUE(root);
  ASSERT_EQ(root->DeleteTree(kPolicy), 0u);
  EXPECT_TRUE(can_elevate(true));
  // A standard user without the key gets an ERROR line, so the empty log shows that the registry
  // was not asked.
  EXPECT_TRUE(log_.matching("ERROR]").empty());
}

TEST_F(AccessTest, StandardUserPolicyTable) {
  const struct {
    const char* name;
    std::vector<PolicyValue> policy;
    // False leaves the key out altogether; Policy() with an empty list would still create it.
    bool create_key;
    bool result;
    const char* error;  // expected in the ERROR line; none: no ERROR line
  } rows[] = {
      // ConsentPromptBehaviorUser as a text proves it is not read.
      {"UAC off",
       {{u"EnableLUA", 0}, {u"ConsentPromptBehaviorUser", std::nullopt}},
       true,
       false,
       nullptr},
      {"requests denied",
       {{u"EnableLUA", 1}, {u"ConsentPromptBehaviorUser", 0}},
       true,
       false,
       nullptr},
      {"prompt for credentials",
       {{u"EnableLUA", 1}, {u"ConsentPromptBehaviorUser", 1}},
       true,
       true,
       nullptr},
      {"prompt on the secure desktop",
       {{u"EnableLUA", 1}, {u"ConsentPromptBehaviorUser", 3}},
       true,
       true,
       nullptr},
      {"consent as a text",
       {{u"EnableLUA", 1}, {u"ConsentPromptBehaviorUser", std::nullopt}},
       true,
       false,
       "(os error 222)"},
      {"EnableLUA as a text", {{u"EnableLUA", std::nullopt}}, true, false, "(os error 222)"},
      {"consent missing", {{u"EnableLUA", 1}}, true, false, "(os error 2)"},
      {"policy key missing", {}, false, false, "(os error 2)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new state folder for each row, or values of earlier rows would remain: "consent missing"
    // would find the text stored two rows before.
    win::test_support::ScopedStateFolder fresh;
    log_.clear();
    Facts(false, false);
    if (row.create_key) Policy(row.policy);
    EXPECT_FALSE(is_admin());
    EXPECT_EQ(can_elevate(false), row.result);
    const auto errors = log_.matching("ERROR]");
    if (row.error) {
      // Stops before errors[0] is read from an empty list.
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find("[tessel_vuder::utils::access] call is_noway_elevated error="),
                std::string::npos);
      EXPECT_NE(errors[0].find(row.error), std::string::npos) << errors[0];
    } else {
      // The streamed text is evaluated only on failure, when there is a first line to show.
      EXPECT_TRUE(errors.empty()) << errors.front();
    }
  }
}

TEST_F(AccessTest, WithoutTheOverrideAChildRunAsNobodyIsNeitherElevatedNorAdmin) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  // Root counts as both, so the zeros from the child below come from the switch of user.
  EXPECT_TRUE(check_elevation());
  EXPECT_TRUE(is_admin());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const gid_t none[] = {65534};
    // The user goes last: once the process has given up root it may no longer change its groups.
    // _exit ends the child without running the exit handlers inherited from the parent.
    if (::setgroups(1, none) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(4);
    ::_exit((check_elevation() ? 1 : 0) | (is_admin() ? 2 : 0));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: elevated, 2: admin, 4: could not switch";
}

}  // namespace
}  // namespace tessel_vuder::utils::access

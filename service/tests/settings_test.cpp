// The program's settings: machine-wide registry values over built-in defaults.

#include "utils/settings.h"

#include <gtest/gtest.h>

#include "log_capture.h"
#include "pexa/win/registry.h"
#include "pexa/win/test_support/scoped_state_folder.h"

namespace tessel_vuder::utils::settings {
namespace {

namespace win = pexa::win;

TEST(SettingsTest, MachineValuesOverrideTheDefaultsAndAreNeverLogged) {
  win::test_support::ScopedStateFolder state;
  testing::LogCapture log;
  // Nothing has been written yet, so this is the built-in default.
  EXPECT_EQ(internal::read().reporting_key, "5e8b0d92fb6e47c1");

  auto machine = win::RegKey::Create(win::RegRoot::LocalMachine, kKey);
  auto user = win::RegKey::Create(win::RegRoot::CurrentUser, kKey);
  ASSERT_TRUE(machine && user);
  ASSERT_EQ(machine->SetString(u"collect_host", u"collector.example:8443"), 0u);
  ASSERT_EQ(machine->SetString(u"reporting_key", u"0123456789abcdef"), 0u);
  // A number where a string is expected: the read must fall back to the default and log that it
  // did.
  ASSERT_EQ(machine->SetDword(u"update_host", 1), 0u);
  ASSERT_EQ(user->SetString(u"ca_bundle", u"/home/user/evil.pem"), 0u);
  ASSERT_EQ(user->SetString(u"update_pre_host", u"attacker.example"), 0u);

  const Settings s = internal::read();
  // Comparing with defaults() keeps the test valid when a built-in value changes.
  const Settings d = defaults();
  EXPECT_EQ(s.collect_host, "collector.example:8443");
  EXPECT_EQ(s.reporting_key, "0123456789abcdef");
  EXPECT_EQ(s.update_host, d.update_host) << "a value that is not REG_SZ keeps the default";
  EXPECT_EQ(s.ca_bundle, d.ca_bundle) << "the user's hive has no say";
  EXPECT_EQ(s.update_pre_host, d.update_pre_host);
  // The log also covers the first read, when update_host was absent, so a count of one shows that
  // a missing value is not reported.
  EXPECT_EQ(log.matching("setting update_host not read: ").size(), 1u);
  // Covers both reads, and looks for the default key as well as the two machine values.
  for (const auto& line : log.lines()) {
    for (const char* value : {"collector.example", "0123456789abcdef", "5e8b0d92fb6e47c1"}) {
      EXPECT_EQ(line.find(value), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace tessel_vuder::utils::settings

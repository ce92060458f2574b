// The program's start-up event on the wire: a started process sends
// "main_run_start" to a loopback HTTPS collector whose certificate comes from
// a test CA named in the program's settings.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>

#include "https_collector.h"
#include "service_harness.h"

namespace tessel_vuder::testing {
namespace {

using namespace std::chrono_literals;
using pexa::win::RegRoot;

constexpr std::u16string_view kConfigKey = u"SOFTWARE\\pexa-cloud-drive\\config\\vuder-service";

// The CA and the server certificate are made once for the suite, while each test gets a Sandbox of
// its own. Several runs inside one test share that Sandbox, which is how a second process can find
// what the first one stored.
class CollectorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new TestCa("collector");
    cert_ = new ServerCert(ca_->server());
  }
  static void TearDownTestSuite() {
    // Freed in the reverse order of their making, since the certificate was issued from the CA.
    delete cert_;
    delete ca_;
  }

  // Points the sandbox's settings at `host`, trusting the test CA, and makes
  // the process a standard user whom the policy lets ask for elevation.
  void prepare(const std::string& host, bool drain) {
    // Each byte becomes one UTF-16 unit, which gives the same text only for ASCII, so the host and
    // the CA path below must be ASCII.
    const std::u16string host16(host.begin(), host.end());
    const std::string ca = ca_->ca_file().string();
    box_.seed_registry_string(RegRoot::LocalMachine, kConfigKey, u"collect_host", host16);
    box_.seed_registry_string(RegRoot::LocalMachine, kConfigKey, u"ca_bundle",
                              std::u16string(ca.begin(), ca.end()));
    box_.allow_elevation_prompt();
    // These values come back in the event as is_elevated and is_admin "false"; can_elevated is
    // "true" because of the prompt policy set just above.
    nlohmann::json hooks = {{"elevated", false}, {"admin", false}};
    if (drain) hooks["drain_tracking_ms"] = 10000;
    box_.write_hooks(hooks);
  }

  // The options reappear in the event: --mode as mode and args_mode, -a as args_action, -u as
  // args_uact, --uenv as args_uenv, -s as args_stage and -v as args_ver. Change them together with
  // the expected map.
  RunResult run() const {
    RunOptions options;
    options.args = {"--mode", "normal", "-a", "other",   "-u", "app-elevate",
                    "--uenv", "pre",    "-s", "checked", "-v", "3.1.0"};
    return box_.run(options);
  }

  static TestCa* ca_;
  static ServerCert* cert_;
  Sandbox box_;
};

TestCa* CollectorTest::ca_ = nullptr;
ServerCert* CollectorTest::cert_ = nullptr;

// Takes the rest of the first matching line. The fallback text is 14 characters long, so the
// caller's length check rejects it instead of comparing it as an id.
std::string printed_device_id(const std::string& out) {
  std::smatch m;
  static const std::regex line("get_mirod >> ([^\n]*)\n");
  if (!std::regex_search(out, m, line)) return "<none printed>";
  return m[1];
}

TEST_F(CollectorTest, AStartedProcessSendsMainRunStart) {
  HttpsCollector collector(cert_);
  prepare(collector.host(), true);
  const RunResult first = run();
  ASSERT_EQ(first.exit_status, 0) << first.err;
  ASSERT_TRUE(collector.wait_for(1, 10s)) << first.out;
  const std::string id = printed_device_id(first.out);
  ASSERT_EQ(id.size(), 36u) << first.out;

  const std::string target = collector.targets().at(0);
  ASSERT_TRUE(target.starts_with("/collect?")) << target;
  std::map<std::string, std::string> query;
  // emplace refuses a key that is already there, so a parameter sent twice fails here; the map
  // alone would hide the repeat.
  for (const auto& [k, v] : decode_query(target)) EXPECT_TRUE(query.emplace(k, v).second) << k;
  // These two values are checked by form and then erased, so that the rest can be compared
  // exactly. An absent one reads as an empty string, which neither pattern accepts.
  EXPECT_TRUE(std::regex_match(query["time"], std::regex("[0-9]{10,}"))) << query["time"];
  EXPECT_TRUE(std::regex_match(query["appid"], std::regex("[0-9a-f]{12}"))) << query["appid"];
  query.erase("time");
  query.erase("appid");
  const std::map<std::string, std::string> expected = {
      {"mode", "normal"},
      {"project_id", "zadoruroz-uzizire-riz"},
      {"updater_version", "1.2.5"},
      {"is_admin", "false"},
      {"is_elevated", "false"},
      {"can_elevated", "true"},
      {"arg1", "main_run_start"},
      {"arg1_h5", "main_run_start"},
      {"event_id", "19999"},
      {"type", "event"},
      {"lt", "event"},
      {"c_lt", "event"},
      {"a", "vedoredodurav"},
      {"b", "svc"},
      {"stat_a", "vedoredodurav"},
      {"stat_b", "svc"},
      {"ev_ct", "vedoredodurav"},
      {"spm", "vedoredodurav.svc.0.0"},
      {"spm-cnt", "vedoredodurav.svc.0.0"},
      {"zarn", id},
      {"ds", id},
      {"uid", id},
      {"sid", id},
      {"args_mode", "normal"},
      {"args_action", "other"},
      {"args_uact", "app-elevate"},
      {"args_uenv", "pre"},
      {"args_stage", "checked"},
      {"args_ver", "3.1.0"},
  };
  // Comparing whole maps makes an extra parameter fail just as a missing or changed one does.
  EXPECT_EQ(query, expected);

  // The next process finds the id this one stored.
  const RunResult second = run();
  ASSERT_EQ(second.exit_status, 0);
  EXPECT_EQ(printed_device_id(second.out), id);
  // The same collector serves both runs, so the second run's event is number two, found at index
  // 1.
  ASSERT_TRUE(collector.wait_for(2, 10s));
  EXPECT_EQ(decode_query(collector.targets().at(1)).find("zarn")->second, id);
}

TEST_F(CollectorTest, StartUpIsNotHeldByTheCollector) {
  const UnhelpfulCollectors collectors(cert_);
  for (const auto& [name, host] : collectors.hosts()) {
    SCOPED_TRACE(name);
    // The sandbox is reused, so each pass overwrites the collector host set by the pass before.
    prepare(host, false);
    const RunResult r = run();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    // A collector that never answers would hold it for the whole-request
    // bound, beyond the run's deadline.
    EXPECT_FALSE(r.timed_out) << "start-up waited for the collector";
    // The newlines on both sides demand a line of its own. Together with the closing text it shows
    // that the run did its work, which the exit status alone would not.
    EXPECT_NE(r.out.find("\nsorn ok ddd\n"), std::string::npos);
    EXPECT_NE(r.out.find("process really over"), std::string::npos);
  }
}

// No hooks are written here, so the three flags have to come from the account the process really
// runs under.
TEST(ElevationTest, WithoutTheOverrideTheProcessAnswersForItsUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  const struct {
    const char* name;
    std::optional<std::pair<uid_t, gid_t>> run_as;
    const char* flags;
  } rows[] = {
      {"root", std::nullopt, "is_admin=true, is_elevated=true, can_elevated=true"},
      {"nobody", std::make_pair(uid_t{65534}, gid_t{65534}),
       "is_admin=false, is_elevated=false, can_elevated=false"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Sandbox box;
    // Open to every account with the sticky bit, as /tmp is: the program
    // works in no folder below one that others can change.
    for (const auto& dir : {box.root(), box.tmp_dir(), box.state_dir()}) {
      std::filesystem::permissions(
          dir, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    }
    RunOptions options;
    options.args = {"--mode", "normal", "-a", "other"};
    options.build = Build::Shipped;
    options.run_as = row.run_as;
    const RunResult r = box.run(options);
    // Status 127 without any output means that the program could not be started at all, so the row
    // says nothing about the flags and the test is skipped.
    if (r.exit_status == 127 && r.out.empty())
      GTEST_SKIP() << "the build folder is closed to nobody";
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // The prefix and the newline enclose the flags, so nothing may stand between them or after
    // them on the line.
    EXPECT_NE(r.out.find(std::string("capp: \"\" }, ") + row.flags + "\n"), std::string::npos)
        << r.out;
  }
}

}  // namespace
}  // namespace tessel_vuder::testing

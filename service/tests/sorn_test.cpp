// The device id and the request URL of tracking events.

#include "utils/sorn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>

#include "https_collector.h"
#include "log_capture.h"
#include "pexa/win/registry.h"
#include "pexa/win/test_support/scoped_state_folder.h"
#include "utils/clock.h"
#include "utils/settings.h"

namespace tessel_vuder::utils::sorn {
namespace {

namespace win = pexa::win;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;
using win::RegRoot;

// The device id sits under this key as the value `zarn`, in either root. The tests seed and read
// it directly, without going through the code under test.
constexpr std::u16string_view kKey = u"SOFTWARE\\pexa-cloud-drive\\config\\vuder-service";
// Accepts lower-case hex only, with a fixed version digit 4 and a variant digit of 8, 9, a or b.
// It is used with regex_match, so extra text before or after an id fails too.
const std::regex kUuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// A missing key and a missing value both give nullopt, while a value that is present but empty
// gives "". The table test below relies on that difference.
std::optional<std::string> stored_id(RegRoot root) {
  auto key = win::RegKey::Open(root, kKey);
  if (!key) return std::nullopt;
  auto value = key->QueryValue(u"zarn");
  if (!value) return std::nullopt;
  // The raw data may carry the string's terminating NUL, which would make every comparison with a
  // plain literal fail, so trailing NULs are dropped.
  std::u16string units = win::RegUnits(value->data);
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  // Narrows unit by unit, which is right only for ASCII ids such as the ones used here.
  return std::string(units.begin(), units.end());
}

// The ASSERTs need a void function and leave only this helper: after a failure the calling test
// still runs on.
void store_id(RegRoot root, std::u16string_view id) {
  auto key = win::RegKey::Create(root, kKey);
  ASSERT_TRUE(key);
  // SetString gives a status code, and 0 means the value was written.
  ASSERT_EQ(key->SetString(u"zarn", id), 0u);
}

// The code under test keeps process-wide state, so it is reset on both sides of each test: before,
// against leftovers, and after, so that nothing leaks into the next one. Each test calls
// internal::init itself, once it has stored the ids it needs.
class SornTest : public ::testing::Test {
 protected:
  void SetUp() override {
    internal::reset();
    settings::Settings s = settings::defaults();
    // The explicit port lets the URL test check that host and port both reach the request.
    s.collect_host = "collector.test:8443";
    settings::internal::set(s);
  }
  void TearDown() override { internal::reset(); }

  win::test_support::ScopedStateFolder state_;
  testing::LogCapture log_;
};

// Each row seeds up to two ids, loads one, then checks the result, what both roots hold
// afterwards, and that a second load gives the same id.
TEST_F(SornTest, DeviceIdIsReadOrCreatedOnce) {
  const struct {
    const char* name;
    std::optional<std::u16string> hklm, hkcu;  // stored before
    bool elevated;
    std::optional<std::string> id;                      // none: a new id
    std::optional<std::string> after_hklm, after_hkcu;  // none: new id there; "-": nothing
  } rows[] = {
      {"none stored, not elevated", {}, {}, false, {}, "-", {}},
      {"none stored, elevated", {}, {}, true, {}, {}, "-"},
      {"machine id", u"machine-id", u"user-id", false, "machine-id", "machine-id", "user-id"},
      {"empty machine id reads the user's", u"", u"user-id", false, "user-id", "", "user-id"},
      {"user id only, elevated", {}, u"user-id", true, "user-id", "-", "user-id"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Gives each row a registry of its own, since an id created by one row would otherwise be
    // found by the next.
    win::test_support::ScopedStateFolder fresh;
    // Tests whether the optional is set, not whether the text is empty, so the row with u"" really
    // stores an empty machine id.
    if (row.hklm) store_id(RegRoot::LocalMachine, *row.hklm);
    if (row.hkcu) store_id(RegRoot::CurrentUser, *row.hkcu);
    const std::string id = load_mirod(row.elevated);
    if (row.id) {
      EXPECT_EQ(id, *row.id);
    } else {
      EXPECT_TRUE(std::regex_match(id, kUuidV4)) << id;
    }
    // Points at the optionals in the row, so `want` is never null and the three cases are told
    // apart by its content.
    const std::pair<RegRoot, const std::optional<std::string>*> after[] = {
        {RegRoot::LocalMachine, &row.after_hklm}, {RegRoot::CurrentUser, &row.after_hkcu}};
    for (const auto& [root, want] : after) {
      const auto got = stored_id(root);
      // No expected text means that the new id must be here. In the first row HKCU has to equal
      // `id`, while "-" demands that HKLM has no value at all.
      if (!*want) {
        EXPECT_EQ(got, id) << win::RegRootName(root);
      } else if (**want == "-") {
        EXPECT_EQ(got, std::nullopt) << win::RegRootName(root);
      } else {
        EXPECT_EQ(got, **want) << win::RegRootName(root);
      }
    }
    // The next process reads what this one stored.
    EXPECT_EQ(load_mirod(row.elevated), id);
  }
}

// 64 draws all have to differ: one repeat would leave the set with 63 entries.
TEST_F(SornTest, NewIdsAreRandomVersion4) {
  std::set<std::string> ids;
  for (int i = 0; i < 64; ++i) {
    const std::string id = internal::new_device_id();
    ASSERT_TRUE(std::regex_match(id, kUuidV4)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 64u);
}

// Before init the answer is "none", and that call prints as well. The three calls after it must
// share one id, so four lines are expected in total.
TEST_F(SornTest, GetMirodPrintsEveryCallWithOneId) {
  CaptureStdout();
  EXPECT_EQ(get_mirod(), "none");
  internal::init(false, {});
  const std::string a = get_mirod(), b = get_mirod(), c = get_mirod();
  const std::string out = GetCapturedStdout();
  EXPECT_EQ(a, b);
  EXPECT_EQ(b, c);
  EXPECT_EQ(out, "get_mirod >> none\nget_mirod >> " + a + "\nget_mirod >> " + a +
                     "\nget_mirod >> " + a + "\n");
}

// Turns the decoded multimap into a map and fails the test when a key was sent twice. It then goes
// on with the first value.
std::map<std::string, std::string> query_of(const std::string& url) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : testing::decode_query(url)) {
    EXPECT_TRUE(out.emplace(k, v).second) << "key twice: " << k;
  }
  return out;
}

// The parameters handed to init as the command line layer; their keys must reach every request
// unchanged.
const EventParams kCommandLine = {{"args_mode", "normal"},      {"args_action", "update"},
                                  {"args_uact", "app-elevate"}, {"args_uenv", "pre"},
                                  {"args_stage", "checked"},    {"args_ver", "3.1.0"}};

// Compares the whole query, so a parameter that is missing, added or changed in any layer fails
// the test.
TEST_F(SornTest, EveryRequestCarriesAllLayers) {
  store_id(RegRoot::CurrentUser, u"device-1");
  internal::init(false, kCommandLine);
  extend_globals({{"mode", "normal"}, {"is_admin", "false"}});
  CaptureStdout();
  const std::string url = collect("an_event", {});
  // Building one request looks the id up exactly once, although four parameters carry it.
  EXPECT_EQ(GetCapturedStdout(), "get_mirod >> device-1\n");
  ASSERT_TRUE(url.starts_with("https://collector.test:8443/collect?")) << url;
  auto q = query_of(url);
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(clock::system_now().time_since_epoch())
          .count();
  ASSERT_TRUE(q.contains("time"));
  // The clock may move on between building the URL and reading it here, hence two seconds of
  // tolerance. `time` is then erased so that the rest can be compared exactly.
  EXPECT_LE(std::abs(std::stoll(q["time"]) - now), 2);
  q.erase("time");
  // `appid` is copied from the query itself, so the map comparison says nothing about it. The
  // regex after it does the check, and also catches a missing one, because q["appid"] would then
  // be empty.
  const std::map<std::string, std::string> expected = {
      {"project_id", "zadoruroz-uzizire-riz"},
      {"updater_version", "1.2.5"},
      {"mode", "normal"},
      {"is_admin", "false"},
      {"arg1", "an_event"},
      {"arg1_h5", "an_event"},
      {"event_id", "19999"},
      {"type", "event"},
      {"lt", "event"},
      {"c_lt", "event"},
      {"appid", q["appid"]},
      {"a", "vedoredodurav"},
      {"b", "svc"},
      {"stat_a", "vedoredodurav"},
      {"stat_b", "svc"},
      {"ev_ct", "vedoredodurav"},
      {"spm", "vedoredodurav.svc.0.0"},
      {"spm-cnt", "vedoredodurav.svc.0.0"},
      {"zarn", "device-1"},
      {"ds", "device-1"},
      {"uid", "device-1"},
      {"sid", "device-1"},
      {"args_mode", "normal"},
      {"args_action", "update"},
      {"args_uact", "app-elevate"},
      {"args_uenv", "pre"},
      {"args_stage", "checked"},
      {"args_ver", "3.1.0"},
  };
  EXPECT_EQ(q, expected);
  EXPECT_TRUE(std::regex_match(q["appid"], std::regex("[0-9a-f]{12}"))) << q["appid"];
}

// Sets the same key in several layers. The globals beat the caller ("shared"), the command line
// beats the globals ("args_ver" stays 3.1.0), and the event's own fields beat both ("type" stays
// "event").
TEST_F(SornTest, LaterLayersWin) {
  store_id(RegRoot::CurrentUser, u"device-1");
  internal::init(false, kCommandLine);
  extend_globals({{"shared", "from globals"}, {"type", "global type"}, {"args_ver", "global ver"}});
  const struct {
    const char* key;
    std::string expected;  // empty: the current time
  } rows[] = {
      {"arg1", "the_event"},      {"time", ""},      {"zarn", "device-1"},  {"args_mode", "normal"},
      {"shared", "from globals"}, {"type", "event"}, {"args_ver", "3.1.0"}, {"event_id", "19999"},
      {"a", "vedoredodurav"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    // The caller passes the very key under test and must lose. query_of also makes sure that the
    // losing value is not sent as a second pair.
    auto q = query_of(collect("the_event", {{row.key, "from the caller"}}));
    if (row.expected.empty()) {
      EXPECT_TRUE(std::regex_match(q[row.key], std::regex("[0-9]{10,}"))) << q[row.key];
    } else {
      EXPECT_EQ(q[row.key], row.expected);
    }
  }
}

// Sets one key a hundred times: the last value, 99, must win, and the second find must see no
// further occurrence of the name in the URL.
TEST_F(SornTest, ExtendGlobalsReplacesAKeyAlreadyPresent) {
  internal::init(false, {});
  for (int run = 0; run < 100; ++run) extend_globals({{"last_update_stage", std::to_string(run)}});
  const std::string url = collect("e", {});
  EXPECT_EQ(query_of(url)["last_update_stage"], "99");
  EXPECT_EQ(url.find("last_update_stage", url.find("last_update_stage") + 1), std::string::npos);
}

// Sends each text as event name and as parameter value, checks that the query holds only permitted
// characters, then decodes it and compares.
TEST_F(SornTest, TextsSurviveTheQueryEncoding) {
  internal::init(false, {});
  // The NUL text needs its explicit length of 6, or the string would end after "nul".
  const std::string texts[] = {
      "a b", "x&y=z", "多版本 ✓", "100%+", "*-._~!'()/?#", std::string("nul\0in", 6), ""};
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const std::string url = collect(text, {{"v", text}});
    const std::string query = url.substr(url.find('?') + 1);
    for (char c : query) {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) ||
                  std::string_view("*-._%+&=").find(c) != std::string::npos)
          << "raw byte " << static_cast<int>(static_cast<unsigned char>(c));
    }
    auto q = query_of(url);
    EXPECT_EQ(q["v"], text);
    EXPECT_EQ(q["arg1"], text);
  }
  // Pins the exact form: a space becomes "+", the marks * - . _ stay, and "~" and the byte E5
  // become upper-case escapes.
  EXPECT_EQ(internal::form_encode("a b*-._~\xE5"), "a+b*-._%7E%E5");
}

}  // namespace
}  // namespace tessel_vuder::utils::sorn

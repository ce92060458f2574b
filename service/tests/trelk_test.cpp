// The update tracker's record and the reporting binding, without a library,
// with the reporting stand-in and with libraries that lack an export.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "env_scope.h"
#include "log_capture.h"
#include "pexa/win/test_support/scoped_state_folder.h"
#include "service_harness.h"
#include "tmpdir_scope.h"
#include "utils/clock.h"
#include "utils/settings.h"
#include "utils/sorn.h"
#include "utils/trelk/core.h"
#include "utils/trelk/tracker.h"

namespace tessel_vuder::utils::trelk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a send answered; none for an error.
std::optional<bool> answer(const std::expected<bool, SymbolError>& res) {
  // An error compares unequal to both true and false, so EXPECT_EQ(answer(...), false) passes for
  // a send that returned false and fails for one that returned an error.
  return res ? std::optional<bool>(*res) : std::nullopt;
}

// Installs a manual clock for the test.
class ManualClockScope {
 public:
  // The clock is installed by address, so this object has to stay where it was built and outlive
  // the code that reads the time through it. The destructor uninstalls it before clock_ is
  // destroyed; otherwise later tests would read a dead object.
  ManualClockScope() { clock::install_manual_clock(&clock_); }
  ~ManualClockScope() { clock::install_manual_clock(nullptr); }
  clock::ManualClock& operator*() { return clock_; }
  clock::ManualClock* operator->() { return &clock_; }

 private:
  clock::ManualClock clock_;
};

TEST(TrackerTest, RecordFromSlots) {
  ManualClockScope manual;
  auto t = Tracker::create(101, nullptr);
  // A fresh record already holds the category as text and w_msg, even though the message is empty.
  // Every later comparison is against the whole map, so an unexpected key fails the test just as a
  // missing one does.
  EXPECT_EQ(t.record(), (Record{{"category", "101"}, {"w_msg", ""}}));

  // The indexes probe the edges of the slots. For set_succ, 0 gives the bare key w_succ, 4 gives
  // w_succ4 and 5 is dropped. Custom slots 0 and 16 are dropped while 15 is kept, and set_bl drops
  // 11. An empty custom value (slot 2) leaves no key, but an empty set_bl value does: w_bl1 is
  // expected with "".
  t.set_succ(0, true);
  t.set_succ(4, false);
  t.set_succ(5, true);
  t.set_custom(0, "x");
  t.set_custom(16, "x");
  t.set_custom(15, "fifteen");
  t.set_custom(2, "");
  t.set_custom(1, "custom1");
  t.set_bl(1, "");
  t.set_bl(11, "x");
  // Extras meet the slots in two ways. For c1 the slot wins, so "extra1" is lost; c7 has no slot
  // value, so the extra fills it. For w_msg and category the extra wins, even though set_msg is
  // called later.
  t.put_extra("c1", "extra1");
  t.put_extra("c7", "extra7");
  t.put_extra("w_msg", "extra message");
  t.put_extra("category", "7");
  t.set_msg("set message");
  EXPECT_EQ(t.record(), (Record{{"category", "7"},
                                {"w_msg", "extra message"},
                                {"w_succ", "1"},
                                {"w_succ4", "0"},
                                {"c15", "fifteen"},
                                {"c1", "custom1"},
                                {"c7", "extra7"},
                                {"w_bl1", ""}}));
}

TEST(TrackerTest, MarksFixTheirDurationOnce) {
  ManualClockScope manual;
  auto t = Tracker::create(101, nullptr);
  // With a manual clock the durations are exact. Mark 2 comes 200 ms after creation and counts
  // from there. Mark 3 comes at 1700 ms and counts from mark 2: 1700 - 200 = 1500. Mark 4 names an
  // unset reference and gets the full 1700.
  manual->advance(200ms);
  t.mark(2, false, 0);
  manual->advance(1500ms);
  t.mark(3, true, 2);
  t.mark(4, true, 9);  // a reference without a mark: from the start
  t.mark(5, true, 5);  // its own mark: 0
  manual->advance(1s);
  // This second mark 3 comes at 2700 ms and would give 2500 if it replaced the first. The record
  // still has to say 1500.
  t.mark(3, true, 2);  // a later mark keeps the duration
  EXPECT_TRUE(t.get_mark(3));
  EXPECT_FALSE(t.get_mark(6));
  auto rec = t.record();
  EXPECT_EQ(rec["wl_avgv2"], "200");
  EXPECT_EQ(rec["wl_avgv3"], "1500");
  EXPECT_EQ(rec["wl_avgv4"], "1700");
  EXPECT_EQ(rec["wl_avgv5"], "0");

  ::testing::internal::CaptureStdout();
  // Indexes 0 and 16 lie outside the slots. Such a mark prints one line and returns, so a wrong
  // index in a caller shows up in the output instead of stopping the program.
  t.mark(0, false, 0);
  t.mark(16, false, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[tracker] over-mark-idx: 0\n[tracker] over-mark-idx: 16\n");

  // A reset forgets marks and durations only; durations then count from it.
  t.set_custom(1, "kept");
  // By the next mark 8000 ms have passed since creation (200 + 1500 + 1000 + 5000 + 300), but 300
  // since the reset. The expected "300" therefore proves that the reset moved the starting point,
  // not just that it cleared the marks.
  manual->advance(5s);
  t.reset_marks();
  EXPECT_FALSE(t.get_mark(2));
  manual->advance(300ms);
  t.mark(2, false, 0);
  rec = t.record();
  EXPECT_EQ(rec["wl_avgv2"], "300");
  EXPECT_FALSE(rec.contains("wl_avgv3"));
  EXPECT_EQ(rec["c1"], "kept");

  // A copy is a tracker of its own.
  Tracker copy(t);
  // Both the custom values and the marks are changed in the copy, since a copy that shared either
  // of them with the original would show the change in t.
  copy.set_custom(1, "copy");
  copy.mark(1, false, 0);
  EXPECT_EQ(t.record()["c1"], "kept");
  EXPECT_FALSE(t.get_mark(1));
}

TEST(TrelkCoreTest, WithoutLibraryNothingIsSentAndReleaseDoesNotWait) {
  testing::TmpdirScope tmp;
  pexa::win::test_support::ScopedStateFolder state;
  sorn::internal::reset();
  sorn::internal::init(false, {});
  testing::LogCapture capture;
  auto core = TrelkCore::without_library();
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(core->init());
  // Without a library a send answers false rather than an error. The tracker prints "success?
  // true" for it all the same: its line tells whether the send ended without an error, not what
  // the core answered. The missing-export test below shows the "false" case.
  EXPECT_EQ(answer(core->send({{"a", "1"}, {"b", ""}})), false);
  auto tracker = Tracker::create(101, core);
  tracker.send();
  // Real time is used here, with no manual clock installed. Release holds back for 65 seconds
  // after a successful send, so returning within a second shows that the false answer above did
  // not count as one.
  const auto start = std::chrono::steady_clock::now();
  core->release();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[trelk] init succ??? false\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[tracker] send trelk success? true\n"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("[tracker] send trelk success? true\napp.trelk set inst=None ???? \n"))
      << out;
  EXPECT_EQ(
      capture.matching("ERROR][tessel_vuder::utils::trelk::core] error when load trelk dll").size(),
      1u);
  EXPECT_EQ(capture.matching("[trelkCore] 实例未初始化，无法发送！ data: {\"a\":\"1\",\"b\":\"\"}")
                .size(),
            1u);
  EXPECT_TRUE(fs::is_directory(tmp.root() / "tessel_vuder_logs"));
  struct stat st {};
  // lstat looks at the entry itself, so a link could not borrow the mode of its target. The mask
  // 07777 also takes in the setuid, setgid and sticky bits, which must be clear. The folder is
  // expected although there is no library to write into it.
  ASSERT_EQ(::lstat((tmp.root() / "tessel_vuder_logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  sorn::internal::reset();
}

// A binding to the reporting stand-in, recording into a call file.
class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device id and the settings are process-wide, so they are set up here and put back in
    // TearDown; otherwise the result of a test would depend on which one ran before it. The host
    // given here comes back in the w_url value that init hands to the library.
    sorn::internal::reset();
    sorn::internal::init(false, {});
    settings::Settings s = settings::defaults();
    s.update_host = "updates.example.test";
    settings::internal::set(s);
  }
  void TearDown() override {
    sorn::internal::reset();
    settings::internal::set(settings::defaults());
  }

  static std::shared_ptr<TrelkCore> load(const fs::path& file) {
    auto lib =
        pexa::win::DynamicLibrary::LoadFromFolder(file.parent_path(), file.filename().string());
    // EXPECT is used because ASSERT cannot be used in a function that returns a value. If loading
    // fails, the test is marked as failed and goes on with a binding that has no library.
    EXPECT_TRUE(lib.has_value()) << file;
    return TrelkCore::with_library(lib ? std::optional(std::move(*lib)) : std::nullopt);
  }

  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> out;
    // One line of the file is one call, in the order made. The whole file is read again each time,
    // so the calls of several inits in one test add up.
    for (const auto& line : testing::split_lines(testing::read_file(call_file())))
      out.push_back(nlohmann::json::parse(line));
    return out;
  }
  fs::path call_file() const { return tmp_.root() / "calls.jsonl"; }
  // The folder the last init handed to the library.
  std::optional<std::string> last_init_folder() const {
    // The loop runs to the end without stopping at the first match, because the folder test calls
    // init once per row and needs the newest folder. An empty optional means that init was not
    // called at all, which differs from a call with an empty folder.
    std::optional<std::string> folder;
    for (const auto& c : calls())
      if (c["call"] == "DunlaReporter_Init") folder = c["logFolder"].get<std::string>();
    return folder;
  }

  // The order of these members matters. log_env_ computes its value with call_file(), which reads
  // tmp_, so tmp_ has to be built first. Members go in reverse order, so the variable is restored
  // before the folder it points into is cleaned up.
  testing::TmpdirScope tmp_;
  pexa::win::test_support::ScopedStateFolder state_;
  testing::EnvVarScope log_env_{"PEXA_REPORTING_LOG", call_file().string()};
  testing::LogCapture capture_;
};

TEST_F(StandinTest, InitGivesGlobalInfosAndASendPutsTheNonEmptyValues) {
  auto core = load(TESSEL_VUDER_REPORTING_LIBRARY);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(core->init());
  auto tracker = Tracker::create(101, core);
  tracker.set_custom(1, "Init");
  tracker.set_bl(2, "");
  tracker.send();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[trelk] reporter_init result 0\n[trelk] init succ??? true\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[tracker] send trelk success? true\n"), std::string::npos);

  const auto c = calls();
  // The eight calls are one init, two global infos, one create, two puts, one send and one
  // destroy. The record has four keys; putting the two empty ones as well would make ten.
  ASSERT_EQ(c.size(), 8u);
  EXPECT_EQ(c[0]["call"], "DunlaReporter_Init");
  EXPECT_EQ(c[0]["appId"], "pexa-cloud-disk-pc");
  EXPECT_EQ(c[0]["initKey"], "<redacted>");
  EXPECT_EQ(c[0]["deviceId"], sorn::get_mirod());
  EXPECT_EQ(c[0]["logFolder"], (tmp_.root() / "tessel_vuder_logs").string());
  EXPECT_EQ(c[0]["number"], 0);
  EXPECT_EQ(c[0]["flag"], 1);
  EXPECT_EQ(c[1]["key"], "w_bid");
  EXPECT_TRUE(
      std::regex_match(c[1]["value"].get<std::string>(), std::regex("[a-z0-9]{8}-[a-z0-9]{8}")));
  EXPECT_EQ(c[2]["key"], "w_url");
  EXPECT_EQ(c[2]["value"], "https://updates.example.test/tessel_vuder");
  EXPECT_EQ(c[3]["call"], "JSONLog_Create");
  EXPECT_EQ(c[3]["logType"], "jssdkidx");
  // category, c1 and w_msg (empty: not put), w_bl2 (empty: not put).
  EXPECT_EQ(c[4]["call"], "JSONLog_Put");
  // The values are put in key order, not in the order they were set, so c1 comes before category.
  EXPECT_EQ(c[4]["key"], "c1");
  EXPECT_EQ(c[5]["key"], "category");
  EXPECT_EQ(c[6]["call"], "JSONLog_SendRightNow");
  EXPECT_EQ(c[6]["fields"], nlohmann::json({{"c1", "Init"}, {"category", "101"}}));
  EXPECT_EQ(c[7]["call"], "JSONLog_Destroy");
  EXPECT_EQ(capture_.matching("[trelkCore] >> send! json_created? true data: {").size(), 1u);
  EXPECT_EQ(capture_.matching("[trelkCore] destroy json！").size(), 1u);
}

void chmod_to(const fs::path& p, mode_t mode) {
  // chmod sets the mode exactly, while the mode of a newly created folder is cut by the umask. A
  // failed ASSERT leaves this helper alone; the calling test is marked as failed but carries on.
  ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}
void give_to_nobody(const fs::path& p) {
  // Changing the owner needs root, which is why the rows that use this helper set needs_root. The
  // uid has to agree with the "owned by uid 65534" reason in those rows.
  ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0) << p;
}

// The library runs with the service's rights and writes into the folder it is
// given: on a temporary folder that every account may write, it gets only a
// private folder of the running account, never one another account made or
// points to, nor the temporary folder itself.
TEST_F(StandinTest, TheLibrarysFolderIsAPrivateFolderOfTheRunningAccount) {
  const std::string uid = std::to_string(::geteuid());
  struct Row {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& named)> plant;
    const char* reason;  // why the named folder is refused
    bool fresh;          // "<name>-<uid>" is taken too: a folder of a name nobody can guess
    bool needs_root;
  };
  const Row rows[] = {
      {"MadeByAnotherAccount",
       [](auto&, const fs::path& n) {
         fs::create_directory(n);
         give_to_nobody(n);
       },
       "owned by uid 65534", false, true},
      {"ALinkToAFolderElsewhere",
       [](const fs::path& r, const fs::path& n) {
         fs::create_directory(r / "elsewhere");
         chmod_to(r / "elsewhere", 0700);
         // The target belongs to the running account and has mode 0700, so it would be accepted as
         // a folder in its own right. Being reached through a link is all that is left to refuse
         // it for.
         fs::create_directory_symlink(r / "elsewhere", n);
       },
       "a link", false, false},
      {"WritableByOthers",
       [](auto&, const fs::path& n) {
         fs::create_directory(n);
         chmod_to(n, 0777);
       },
       "writable by group or others", false, false},
      {"BothNamesMadeByAnotherAccount",
       [uid](const fs::path& r, const fs::path& n) {
         fs::create_directory(n);
         give_to_nobody(n);
         fs::create_directory(r / ("tessel_vuder_logs-" + uid));
         give_to_nobody(r / ("tessel_vuder_logs-" + uid));
       },
       "owned by uid 65534", true, true},
  };
  auto core = load(TESSEL_VUDER_REPORTING_LIBRARY);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Without root these rows are passed over silently, so a run under an ordinary account covers
    // the link and the writable folder but not the folders made by another account.
    if (row.needs_root && ::geteuid() != 0) continue;
    const fs::path root = tmp_.root() / row.name;
    fs::create_directory(root);
    // Mode 01777 makes this a shared temporary folder, writable by everyone and with the sticky
    // bit. The temporary folder is then switched to it before init, since init is what picks the
    // log folder. root() has to go on naming the first folder, because call_file() is computed
    // from it on each read.
    chmod_to(root, 01777);
    tmp_.set(root);
    const fs::path named = root / "tessel_vuder_logs";
    row.plant(root, named);
    // Cleared for each row, so that the count of one at the end of the loop covers this row's
    // message alone.
    capture_.clear();
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(core->init());
    ::testing::internal::GetCapturedStdout();

    const auto folder = last_init_folder();
    ASSERT_TRUE(folder.has_value());
    const fs::path used = *folder;
    const std::string own_prefix = "tessel_vuder_logs-" + uid;
    if (row.fresh) {
      EXPECT_EQ(used.parent_path(), root);
      EXPECT_TRUE(used.filename().string().starts_with(own_prefix + "-")) << used;
      // The extra seven characters are a hyphen and six more. For uid 0 the prefix
      // "tessel_vuder_logs-0" has 19 characters, so the folder's name has 26.
      EXPECT_EQ(used.filename().string().size(), own_prefix.size() + 7) << used;
    } else {
      EXPECT_EQ(used, root / own_prefix);
    }
    struct stat st {};
    ASSERT_EQ(::lstat(used.c_str(), &st), 0) << used;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(capture_
                  .matching("[get_private_dir] \"" + named.string() + "\" cannot be used (" +
                            row.reason + "), using \"" + used.string() + "\"")
                  .size(),
              1u);
    // This folder exists in the link row alone. It has to stay empty, which shows that nothing was
    // written through the link before it was refused.
    if (fs::exists(root / "elsewhere")) {
      EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
    }
  }
}

TEST_F(StandinTest, WithoutAPrivateFolderTheLibraryGetsNone) {
  // A temporary folder below a regular file: nothing can be made there, and
  // the temporary folder itself is not handed over in its place.
  testing::write_file(tmp_.root() / "plain", "");
  // A path below a regular file fails for root as well, whereas a folder closed by its permission
  // bits would still let root write.
  tmp_.set(tmp_.root() / "plain" / "sub");
  auto core = load(TESSEL_VUDER_REPORTING_LIBRARY);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(core->init());
  ::testing::internal::GetCapturedStdout();
  // Init still succeeds and the library is still called, but with an empty folder name. Expecting
  // "" rather than no value tells this apart from an init that never reached the library.
  EXPECT_EQ(last_init_folder(), std::optional<std::string>(""));
  const auto warnings = capture_.matching("and no private folder can be made");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("WARN][tessel_vuder::utils::path_biz] [get_private_dir] \"" +
                             (tmp_.root() / "plain" / "sub" / "tessel_vuder_logs").string()),
            std::string::npos)
      << warnings[0];
}

TEST_F(StandinTest, AFailedInitStatusGivesNoGlobalInfos) {
  testing::EnvVarScope status("PEXA_REPORTING_INIT_STATUS", "3");
  auto core = load(TESSEL_VUDER_REPORTING_LIBRARY);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(core->init());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[trelk] reporter_init result 3\n[trelk] init succ??? false\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(
      capture_.matching("INFO][tessel_vuder::utils::trelk::core] [trelk] reporter_init result 3")
          .size(),
      1u);
  // The single call is the init itself. A status other than 0 ends the set-up there, so neither
  // w_bid nor w_url is handed over.
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(StandinTest, ReleaseWaitsOutTheRestOf65SecondsAfterASend) {
  ManualClockScope manual;
  auto core = load(TESSEL_VUDER_REPORTING_LIBRARY);
  ASSERT_EQ(answer(core->send({{"k", "v"}})), true);
  // Of the 65 seconds 54.3 are left after this step (65 - 10.7), and the message gives them as 55.
  manual->advance(10700ms);
  ::testing::internal::CaptureStdout();
  // Release blocks until the manual clock moves, so it needs a thread of its own. The loop below
  // waits until that wait is registered; moving the clock earlier would shorten the remaining time
  // and change the printed number.
  std::thread releaser([&] { core->release(); });
  while (manual->pending_waits() == 0) std::this_thread::yield();
  // Now 64.7 seconds have passed since the send, 0.3 short of the limit, so the wait must still be
  // pending. The next second takes it to 65.7 and lets the thread finish.
  manual->advance(54s);
  EXPECT_EQ(manual->pending_waits(), 1u);
  manual->advance(1s);
  releaser.join();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "等待 55秒后,释放 trelk, \napp.trelk set inst=None ???? \n");

  // 70 s after the send: no wait.
  manual->advance(70s);
  ::testing::internal::CaptureStdout();
  core->release();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "app.trelk set inst=None ???? \n");
}

TEST_F(StandinTest, MissingExports) {
  {
    SCOPED_TRACE("no DunlaReporter_Init");
    auto core = load(TESSEL_VUDER_PARTIAL_NO_INIT);
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(core->init());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("error when init trelk dll init!!!!!\n[trelk] init succ??? false\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(
        capture_.matching("ERROR][tessel_vuder::utils::trelk::core] error when init trelk dll")
            .size(),
        1u);
  }
  {
    SCOPED_TRACE("no JSONLog_Put");
    auto core = load(TESSEL_VUDER_PARTIAL_NO_PUT);
    // A put that fails is logged and the send goes on, so the answer is still true. Two errors are
    // expected for three values, because the empty "b" is not put in the first place.
    EXPECT_EQ(answer(core->send({{"a", "1"}, {"b", ""}, {"c", "3"}})), true);
    const auto errors = capture_.matching("[trelkCore] json_put error=");
    EXPECT_EQ(errors.size(), 2u);
    for (const auto& e : errors) EXPECT_NE(e.find("(os error 127)"), std::string::npos) << e;
  }
  {
    SCOPED_TRACE("no JSONLog_SendRightNow");
    // Nobody moves this clock. If the failed send left a send time behind, the release below would
    // wait without end instead of printing its single line.
    ManualClockScope manual;
    auto core = load(TESSEL_VUDER_PARTIAL_NO_SEND);
    const auto res = core->send({{"a", "1"}});
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().code, std::optional<std::uint32_t>(127));
    auto tracker = Tracker::create(101, core);
    ::testing::internal::CaptureStdout();
    tracker.send();
    core->release();  // no send time: no wait
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[tracker] send trelk success? false\napp.trelk set inst=None ???? \n");
  }
}

}  // namespace
}  // namespace tessel_vuder::utils::trelk

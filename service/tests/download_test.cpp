/*
 * Downloads a package of random bytes from a local update server and checks the progress reports,
 * the final record, the error text and the files left on disk. A plan given to the server shapes
 * the response: status, declared length, piece sizes, pauses, a stall or an early end. download()
 * clears the old reports, runs the transfer and collects new ones through record(). Data is
 * written to a .tmp path and renamed to its destination at the end, so the two paths tell how far
 * a failed download got. Depending on what is timed, the clock is shrunk, real or moved by hand.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "log_capture.h"
#include "net_fixture.h"
#include "updater/download_info.h"
#include "updater/update_check.h"
#include "utils/http_client.h"

// POSIX leaves this declaration to the program. It is passed to the spawned probe so that the
// child sees the same environment, TMPDIR included.
extern char** environ;

namespace tessel_vuder::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kName = "PexaCloudDrive-3.2.0.exe";

// Downloads of one package served from the local update server.
class DownloadTest : public testing::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    package(100000);
  }

  // A package of `size` random bytes at /pkg/<kName>.
  void package(std::size_t size) {
    bytes_.resize(size);
    // Seeding with the size gives the same bytes for the same size on each run, so a failure can
    // be repeated.
    std::mt19937 gen(static_cast<unsigned>(size));
    for (auto& b : bytes_) b = static_cast<char>(gen());
    fs::create_directories(root() / "pkg");
    // The unnamed stream closes at the end of the statement, which must happen before the digest
    // below is taken from the file.
    std::ofstream(root() / "pkg" / kName, std::ios::binary).write(bytes_.data(), bytes_.size());
    file_.url = server().url("/pkg/" + std::string(kName));
    file_.size = size;
    // Size and digest describe the served file exactly; a test that wants a mismatch changes file_
    // or sets a plan after this.
    file_.sha512 = file_sha512(root() / "pkg" / kName);
  }

  void plan(update_server::Plan p) {
    server().set_plan("/pkg/" + std::string(kName), std::move(p));
  }

  // A static coroutine taking plain parameters, because these are copied into its frame. A
  // coroutine lambda would reach its captures through the lambda object, which may be gone when it
  // resumes.
  static asio::awaitable<void> record(DownloadTest* self, DownProgress p) {
    if (self->progress_delay_ > utils::clock::Duration::zero())
      co_await utils::clock::wait_for(self->progress_delay_);
    if (self->remove_tmp_on_last_report_ && percent_step(p.percent) == 100) fs::remove(self->tmp());
    // Locked only after the wait, so the mutex is never held while the coroutine is suspended.
    std::lock_guard lock(self->mutex_);
    self->reports_.push_back(std::move(p));
  }

  // The download, its error turned into its message once its code and extra
  // are checked: every failure is a `DownloadFail` without extra.
  std::expected<DownProgress, std::string> download() {
    reports_.clear();
    auto res = run(download_file_info(file_, std::string(kName),
                                      [this](DownProgress p) { return record(this, p); }));
    if (res) return std::move(*res);
    EXPECT_EQ(res.error().code, UpdaterErrorCode::DownloadFail);
    EXPECT_EQ(res.error().extra, "");
    return std::unexpected(res.error().message);
  }

  fs::path dest() const { return program_tmp() / kName; }
  fs::path tmp() const { return program_tmp() / (std::string(kName) + ".tmp"); }
  std::string read(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string bytes_;
  UpdateFileInfo file_;
  std::mutex mutex_;
  std::vector<DownProgress> reports_;
  utils::clock::Duration progress_delay_{};
  bool remove_tmp_on_last_report_ = false;
};

TEST_F(DownloadTest, OneChunkGivesOneReportAtOneHundredPercent) {
  testing::LogCapture log;
  package(1000);
  const auto res = download();
  ASSERT_TRUE(res.has_value()) << res.error();
  // One chunk takes the percent from 0 to 100 in one go. The report still has is_done false,
  // because the digest and the rename come after it; only the returned record says true.
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].delta, 1000u);
  EXPECT_EQ(reports_[0].transferred, 1000u);
  EXPECT_EQ(reports_[0].total, 1000u);
  EXPECT_EQ(reports_[0].percent, 100.0f);
  EXPECT_FALSE(reports_[0].is_done);
  EXPECT_TRUE(res->is_done);
  EXPECT_TRUE(res->is_valided);
  EXPECT_FALSE(res->from_cache);
  EXPECT_EQ(res->err_sign_res, "");
  EXPECT_EQ(res->down_path, dest());
  EXPECT_EQ(read(dest()), bytes_);
  EXPECT_FALSE(fs::exists(tmp()));
  EXPECT_EQ(fs::status(dest()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  for (const std::string& line :
       {std::string("request-download-url res~~ status >> 200 used "),
        std::string("fetch-content-len size 1000, used "),
        "hash计算完成[" + file_.sha512 + "], expect[" + file_.sha512 + "], valid?[true] used "}) {
    SCOPED_TRACE(line);
    const auto found = log.matching(line);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find("INFO][tessel_vuder::updater::download_info]"), std::string::npos)
        << found[0];
  }
}

TEST_F(DownloadTest, ThousandChunksGiveOneReportPerWholePercent) {
  // Real waits here: the shrunk chunk time-out (200 ms) can run out between
  // two of a thousand chunks on a loaded machine, and no time-out is tested.
  utils::clock::set_time_scale(1.0);
  update_server::Plan p;
  // 100000 bytes in pieces of 100 make a thousand steps of 0.1 percent. A report is due only when
  // the rounded percent changes, hence at most 100 of them.
  p.schedule = {{100, 1ms}};
  plan(p);
  const auto res = download();
  ASSERT_TRUE(res.has_value()) << res.error();
  ASSERT_FALSE(reports_.empty());
  EXPECT_LE(reports_.size(), 100u);
  // 0.5 rounds to 0 and 0.6 to 1, so no report can come earlier. Pieces may merge on the way, so
  // this is a lower bound and not an exact value.
  EXPECT_GE(reports_.front().percent, 0.6f);
  for (std::size_t i = 0; i < reports_.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(reports_[i].is_done);
    if (i) {
      EXPECT_GT(percent_step(reports_[i].percent), percent_step(reports_[i - 1].percent));
    }
  }
  // 99.5 % already rounds to 100, so 100 % itself gives no report of its own.
  EXPECT_EQ(percent_step(reports_.back().percent), 100u);
  EXPECT_EQ(res->percent, 100.0f);
  EXPECT_EQ(res->transferred, 100000u);
  EXPECT_TRUE(res->is_done);
  EXPECT_EQ(read(dest()), bytes_);
}

TEST_F(DownloadTest, FirstReportWhenThePercentRoundsToOne) {
  // 0.5 %, then 0.1 % more, then the rest, with pauses between.
  update_server::Plan p;
  // 500 bytes are 0.5 percent, which rounds to 0 and gives no report; 600 are 0.6 percent, which
  // rounds to 1. The pauses keep the pieces from arriving as one.
  p.schedule = {{500, 0ms}, {100, 50ms}, {99400, 50ms}};
  plan(p);
  const auto res = download();
  ASSERT_TRUE(res.has_value()) << res.error();
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(reports_.front().transferred, 600u);
  // delta counts the latest piece and not the bytes since the last report, which would be 600
  // here.
  EXPECT_EQ(reports_.front().delta, 100u);
  EXPECT_FLOAT_EQ(reports_.front().percent, 0.6f);
}

TEST_F(DownloadTest, ContentLengthMustMatchBeforeTheTemporaryFileIsTouched) {
  update_server::Plan absent;
  absent.length = update_server::LengthMode::Absent;
  update_server::Plan wrong;
  wrong.length = update_server::LengthMode::Wrong;
  wrong.wrong_length = 12345;
  update_server::Plan missing;
  // This body has the wrong length as well, yet the error expected is about the status, so the
  // status has to be looked at first.
  missing.status = 404;
  missing.body = "<html>404</html>";
  const struct {
    const char* name;
    update_server::Plan plan;
    std::string error;
  } cases[] = {
      {"chunked", absent, "下载响应 Content-length 异常! 100000/0"},
      {"wrong", wrong, "下载响应 Content-length 异常! 100000/12345"},
      {"404", missing, "Failed to download status: 404"},
  };
  fs::create_directories(program_tmp());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Stands for the remains of an earlier download. It must survive, since a refused response may
    // not truncate or replace it.
    std::ofstream(tmp()) << "old";
    plan(c.plan);
    const auto res = download();
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error(), c.error);
    EXPECT_EQ(read(tmp()), "old");
    EXPECT_FALSE(fs::exists(dest()));
    EXPECT_TRUE(reports_.empty());
  }
}

TEST_F(DownloadTest, StallFailsPerChunkAndTheNextDownloadStartsAfresh) {
  update_server::Plan stall;
  stall.schedule = {{1000, 0ms}};
  // The declared length is right and 30000 bytes arrive, so only the wait for the next piece can
  // end this download.
  stall.stall_after = 30000;
  plan(stall);
  const auto start = std::chrono::steady_clock::now();
  const auto res = download();
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error(), "下载分片超时, 配置=10s");
  // Ending before the scaled low-speed window is over shows that the wait for a single piece
  // fired. The message names the configured 10 s, although the shrunk clock waits less.
  EXPECT_LT(std::chrono::steady_clock::now() - start, utils::clock::scaled(kLowSpeedTime));
  EXPECT_EQ(fs::file_size(tmp()), 30000u);
  EXPECT_FALSE(fs::exists(dest()));

  server().clear_plans();
  // The 30000 bytes are still in the temporary file. Had the new download appended to them, the
  // contents would not match below.
  const auto again = download();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(read(dest()), bytes_);
  EXPECT_FALSE(fs::exists(tmp()));
}

TEST_F(DownloadTest, ADrippingServerEndsWithinTheBoundOfTheWholeDownload) {
  // A piece now and then keeps the wait for each piece (10 s) and the
  // low-speed floor (60 bytes a minute); only the bound of the whole
  // download, 10 minutes for a small package, ends it. Each time the download
  // is back to waiting with more of the partial file written, the program's
  // clock moves 5 s and only then does the server send the next piece: no
  // wait between two pieces runs out however slowly a loaded machine hands
  // them over, and no move falls inside the body callback, whose time the
  // bound leaves out.
  utils::clock::set_time_scale(1.0);
  // Hands out permission to send, one piece at a time. It starts with one, because the partial
  // file has to grow before the clock first moves.
  struct Lockstep {
    std::mutex mutex;
    std::condition_variable moved;
    std::size_t pieces = 1;  // pieces the server may send
    bool ended = false;
  } step;
  update_server::Plan drip;
  drip.schedule = {{100, 0ms}};
  // Called on the server's side before each piece. It blocks until a piece is allowed, and returns
  // false once the test is over so that the server is not left waiting.
  drip.before_piece = [&step] {
    std::unique_lock lock(step.mutex);
    step.moved.wait(lock, [&] { return step.pieces > 0 || step.ended; });
    if (step.ended) return false;
    --step.pieces;
    return true;
  };
  plan(drip);
  utils::clock::ManualClock clock;
  std::uintmax_t seen = 0;
  struct Scope {
    Scope(utils::clock::ManualClock* c, std::function<void()> notice) {
      utils::clock::install_manual_clock(c);
      utils::http::set_waiting_notice(std::move(notice));
    }
    // The notice refers to locals of this test, so it is taken out here, before the manual clock
    // and those locals go.
    ~Scope() {
      utils::http::set_waiting_notice({});
      utils::clock::install_manual_clock(nullptr);
    }
  };
  std::expected<DownProgress, std::string> res;
  {
    Scope scope(&clock, [&] {
      std::error_code ec;
      const std::uintmax_t size = fs::file_size(tmp(), ec);
      // The notice may come without new data on disk. Ignoring those calls ties each 5 s move to
      // bytes really written.
      if (ec || size <= seen) return;
      seen = size;
      // The clock moves before the next piece is released; the other way round, that piece could
      // arrive during the move.
      clock.advance(5s);
      std::lock_guard lock(step.mutex);
      ++step.pieces;
      step.moved.notify_all();
    });
    res = download();
  }
  {
    // Wakes a server still blocked in before_piece, which uses the local step. This stands before
    // the assertions because a failed ASSERT returns from the test at once.
    std::lock_guard lock(step.mutex);
    step.ended = true;
    step.moved.notify_all();
  }
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error(), "分片下载异常, error=transfer not done within 600 seconds");
  // 600 seconds in moves of 5 are 120 moves, so about 12000 of the 100000 bytes arrive, and the
  // download cannot have ended by finishing.
  EXPECT_LT(seen, file_.size / 2);
  EXPECT_FALSE(fs::exists(dest()));
}

TEST_F(DownloadTest, TimeInTheProgressHandlerDoesNotCountAsAStall) {
  update_server::Plan quarters;
  // Four quarters of the package each change the rounded percent, so at least four reports come,
  // and more if a piece arrives split.
  quarters.schedule = {{25000, 0ms}};
  plan(quarters);
  // Each report takes longer than the chunk wait (and the low-speed window,
  // over all of them).
  progress_delay_ = kChunkTimeout * 3 / 2;
  const auto start = std::chrono::steady_clock::now();
  const auto res = download();
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_GE(reports_.size(), 4u);
  // The next piece is taken only once the handler has finished.
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            reports_.size() * utils::clock::scaled(progress_delay_));
  EXPECT_EQ(read(dest()), bytes_);
}

TEST_F(DownloadTest, ShortBodyIsIncomplete) {
  update_server::Plan cut;
  // The declared length is still 100000, so the check before the transfer passes and the shortfall
  // shows only when the body ends.
  cut.cut_after = 50000;
  plan(cut);
  const auto res = download();
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error(), "下载文件不完整");
  EXPECT_FALSE(fs::exists(dest()));
}

TEST_F(DownloadTest, WrongDigestLeavesNoPackageBehind) {
  // 88 characters with the padding of a real digest, so only the value is wrong and not the form.
  file_.sha512 = std::string(86, 'A') + "==";
  const auto res = download();
  // A wrong digest is not an error: the record comes back done but not valid, with the digest
  // found in err_sign_res. down_path still names the destination, though no file is left there, so
  // callers have to look at is_valided.
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_TRUE(res->is_done);
  EXPECT_FALSE(res->is_valided);
  EXPECT_EQ(res->err_sign_res.size(), 88u);
  EXPECT_EQ(res->err_sign_res, file_sha512(root() / "pkg" / kName));
  EXPECT_EQ(res->down_path, dest());
  EXPECT_FALSE(fs::exists(dest()));
  EXPECT_FALSE(fs::exists(tmp()));
}

TEST_F(DownloadTest, BusyDestinationFailsAfterTenRenames) {
  testing::LogCapture log;
  fs::create_directories(dest() / "inside");
  const auto res = download();
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().starts_with("Failed to rename file, times:10 reason: ")) << res.error();
  EXPECT_EQ(log.matching("重命名失败！err: ").size(), 10u);
}

TEST_F(DownloadTest, TemporaryFileGoneBeforeTheRenameFailsTheDownload) {
  testing::LogCapture log;
  // The file vanishes at the report for 100 percent, while it is still open. Writing to it can go
  // on, so the loss shows only at the rename, and as the source never returns, all ten tries fail.
  remove_tmp_on_last_report_ = true;
  const auto res = download();
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().starts_with("Failed to rename file, times:10 reason: ")) << res.error();
  EXPECT_FALSE(fs::exists(dest()));
}

TEST_F(DownloadTest, LinkAtTheTemporaryPathIsReplacedNotFollowed) {
  const fs::path outside = tmp_.root() / "outside.txt";
  std::ofstream(outside) << "keep";
  fs::create_directories(program_tmp());
  // Opening the path through the link would write the package into outside.txt.
  fs::create_symlink(outside, tmp());
  const auto res = download();
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_EQ(read(outside), "keep");
  EXPECT_EQ(read(dest()), bytes_);
}

TEST_F(DownloadTest, ARuntimeEndingMidDownloadIsNotHeldByIt) {
  update_server::Plan stall;
  stall.stall_after = 50000;
  plan(stall);
  utils::clock::set_time_scale(1.0);  // the download would wait 10 s for a piece
  auto rt = std::make_unique<app::Runtime>();
  // Started detached on a runtime of its own, so nothing but the end of that runtime stops the
  // download.
  asio::co_spawn(rt->io(),
                 download_file_info(file_, std::string(kName),
                                    [this](DownProgress p) { return record(this, p); }),
                 asio::detached);
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  std::error_code ec;
  // On an error file_size returns the largest value, which is not below 50000, so ec is tested
  // too, or the loop would end before the file exists.
  while (fs::file_size(tmp(), ec) < 50000 || ec) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up);
    std::this_thread::yield();
  }
  const auto start = std::chrono::steady_clock::now();
  rt.reset();
  // Three seconds is well under the 10 s the stalled download would still wait for its next piece.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(DownloadTest, PackageUrlOverPlainHttpButNoOtherScheme) {
  update_server::UpdateServer plain(root());
  ASSERT_TRUE(plain.start().has_value());
  file_.url = plain.url("/pkg/" + std::string(kName));
  const auto res = download();
  ASSERT_TRUE(res.has_value()) << res.error();
  EXPECT_TRUE(res->is_valided);

  // Neither address may yield a file; the failure must be the request error that names the URL.
  for (const char* url : {"ftp://127.0.0.1:1/x.exe", "file:///etc/passwd"}) {
    SCOPED_TRACE(url);
    file_.url = url;
    const auto bad = download();
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().starts_with(std::string("request异常 path:") + url + ",err:"))
        << bad.error();
  }
}

TEST_F(DownloadTest, WriteErrorEndsTheDownload) {
  // A child process whose files may not grow beyond 1000 bytes.
  const std::string probe = TESSEL_VUDER_DOWNLOAD_PROBE;
  const std::string size = std::to_string(file_.size);
  // The file size limit holds for a whole process, so setting it here would also hit the files the
  // tests write. The last argument is that limit, 1000 bytes.
  std::vector<std::string> args = {
      probe, file_.url, size, file_.sha512, std::string(kName), ca().ca_cert.string(), "1000"};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change until the child has been
  // spawned.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const fs::path err = tmp_.root() / "probe.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The probe prints its result to stderr, so that is the stream kept in a file.
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  const std::string out = read(err);
  // The probe exits with 0 even when the download fails, so the outcome has to be read from its
  // text.
  EXPECT_NE(out.find("err 分片写入异常; error=File too large"), std::string::npos) << out;
}

}  // namespace
}  // namespace tessel_vuder::updater

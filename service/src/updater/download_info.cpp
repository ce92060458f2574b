/*
 * Downloads a package into a temporary file, hashes it while it arrives, and moves it to its final
 * name once the hash equals the expected one. The task in `download_with_text` suspends while the
 * transfer runs on the blocking pool; the callbacks `take_head` and then `take_chunk` fill a
 * shared `Transfer`, which the task reads after the transfer has ended. A callback that returns
 * false stops the transfer, and the text it recorded becomes the failure. The rest turns progress
 * and hashes into text, hashes files already on disk and repeats failed renames.
 */
#include "updater/download_info.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "app/runtime.h"
#include "updater/update_check.h"
#include "utils/clock.h"
#include "utils/console.h"
#include "utils/debug_fmt.h"
#include "utils/http_client.h"
#include "utils/log.h"
#include "utils/log_targets.h"
#include "utils/path_biz.h"

namespace tessel_vuder::updater {
namespace {

namespace fs = std::filesystem;
namespace log = utils::log;

// Together these bound a rename that keeps failing: ten attempts, each failure followed by 300 ms,
// so 3 s of pauses before giving up.
constexpr int kRenameAttempts = 10;
constexpr auto kRenamePause = std::chrono::milliseconds(300);
constexpr std::size_t kFileReadBlock = 8 * 1024;

// A text as a JSON string; throws on ill-formed UTF-8.
std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump();
}

// What the transfer's callbacks share with the download task. The callbacks
// run on the blocking pool, one at a time; the task reads it after the
// transfer has ended.
struct Transfer {
  std::string url;
  std::uint64_t size = 0;
  fs::path tmp_path;
  std::string tmp_name;
  utils::clock::SteadyTime start;
  asio::any_io_executor executor;
  app::Runtime* runtime = nullptr;
  const OnProgress* on_progress = nullptr;

  DownProgress progress;
  // -1 means no open file. The destructor closes whatever is still open, so an early failure
  // return needs no close of its own.
  int fd = -1;
  Sha512 digest;
  // The last whole percent reported. Starting at 0, it suppresses reports until the rounded
  // percentage reaches 1, and caps a download at 100 reports.
  std::uint32_t last_step = 0;
  // Set once the response head was accepted and the temporary file opened. It decides whether a
  // transfer error is worded as a failed request or as a broken body.
  bool head_taken = false;
  // Set by a callback before it returns false. It takes precedence over the transfer's own error,
  // which would merely say that the transfer was stopped.
  std::optional<std::string> failure;

  ~Transfer() {
    if (fd >= 0) ::close(fd);
  }
};

double seconds_since(utils::clock::SteadyTime start) {
  return std::chrono::duration<double>(utils::clock::steady_now() - start).count();
}

long long millis_since(utils::clock::SteadyTime start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(utils::clock::steady_now() - start)
      .count();
}

// Steps 4 to 7: status, length, the temporary file. False with the failure
// recorded stops the transfer before any of the body is taken.
bool take_head(Transfer& t, const utils::http::Head& head) {
  log::info(log_targets::kDownloadInfo, "request-download-url res~~ status >> {} used {}ms",
            head.status, millis_since(t.start));
  if (head.status < 200 || head.status > 299) {
    t.failure = fmt::format("Failed to download status: {}", head.status);
    return false;
  }
  // A missing length is shown as 0 in the failure text. It is refused even when the expected size
  // is 0, because the presence of the header is tested separately.
  const std::uint64_t length = head.content_length.value_or(0);
  if (!head.content_length || length != t.size) {
    t.failure = fmt::format("下载响应 Content-length 异常! {}/{}", t.size, length);
    return false;
  }
  // `take_chunk` divides by this total, so it has to be set before any of the body arrives.
  t.progress.total = length;
  log::info(log_targets::kDownloadInfo, "fetch-content-len size {}, used {}ms", length,
            millis_since(t.start));

  std::error_code ec;
  // The status is taken without following links, so a link under this name is itself removed and
  // its target stays. A failed removal is just logged here; the exclusive open below then fails if
  // the name is still taken.
  if (fs::symlink_status(t.tmp_path, ec).type() != fs::file_type::not_found && !ec) {
    if (!fs::remove(t.tmp_path, ec) && ec)
      log::warn(log_targets::kDownloadInfo, "移除旧的临时文件失败！err: {}",
                utils::os_error_text(ec));
  }
  // A new file of this account: whatever was left under the name and could
  // not be removed is never written through.
  t.fd = t.tmp_path.empty() ? -1
                            : ::open(t.tmp_path.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (t.fd < 0) {
    // Without a private folder the file has no place: its bare name is shown.
    t.failure = "Failed to create temp down file, path: " +
                (t.tmp_path.empty() ? utils::debug_str(t.tmp_name) : utils::debug_path(t.tmp_path));
    return false;
  }
  t.head_taken = true;
  return true;
}

// Runs the progress handler on the task's executor and waits for it; false
// when the runtime ended first.
bool report(Transfer& t) {
  // Shared with the completion handler, because this function may return on a stop while the
  // progress handler is still running and sets the promise later.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  // An exception from the progress handler is dropped and counts as finished, so a failing handler
  // does not stop the download.
  asio::co_spawn(t.executor, (*t.on_progress)(t.progress),
                 [done](std::exception_ptr) { done->set_value(); });
  const std::stop_token stop = t.runtime ? t.runtime->stop_token() : std::stop_token();
  // Waits in slices of 50 ms so that a stop of the runtime is noticed even if the handler never
  // completes. The wait blocks its thread, which is why the callbacks must not run on the task's
  // executor: with a single thread there, the handler could never start.
  while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (stop.stop_requested()) return false;
  }
  return true;
}

// Step 8 for one piece of the body: write, digest, progress.
bool take_chunk(Transfer& t, std::string_view chunk) {
  // A write may take part of the data: of 16384 bytes with 10000 written, the loop goes on with
  // the remaining 6384. An interrupted call is repeated with the same rest.
  for (std::string_view rest = chunk; !rest.empty();) {
    const ssize_t n = ::write(t.fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why =
          n == 0 ? std::string("failed to write whole buffer")
                 : utils::os_error_text(std::error_code(errno, std::system_category()));
      t.failure = "分片写入异常; error=" + why;
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Hashed after the whole piece was written, in order of arrival, so the digest covers the same
  // bytes as the file and it need not be read again.
  t.digest.update(chunk.data(), chunk.size());

  DownProgress& p = t.progress;
  p.delta = chunk.size();
  // Capped at the total, so the percentage cannot pass 100 if more bytes arrive than announced.
  p.transferred = std::min(p.transferred + chunk.size(), p.total);
  p.percent =
      static_cast<float>(static_cast<double>(p.transferred) / static_cast<double>(p.total) * 100.0);
  p.is_done = false;
  const std::uint32_t step = percent_step(p.percent);
  // Pieces that do not reach a new whole percent end here. With a total of 1000 bytes, 4 bytes
  // give 0.4, step 0 and no report; 6 bytes give 0.6, step 1 and a report.
  if (step <= t.last_step) return true;
  const auto elapsed = static_cast<float>(seconds_since(t.start));
  p.bytes_per_second = bytes_per_second(p.transferred, elapsed);
  utils::console::print_line(
      fmt::format("Downloaded add {} percent: {:.1f}%, used {:.1f}s,speed: {}b/s", p.delta,
                  p.percent, elapsed, p.bytes_per_second));
  t.last_step = step;
  // False here means the runtime is stopping. No failure text is recorded, so the task words the
  // end from the transfer's result.
  return report(t);
}

// Runs the transfer on the runtime's blocking pool, where its callbacks may wait
// for the progress handler, and resumes the task with its outcome.
asio::awaitable<utils::http::Result> perform_on_blocking_pool(utils::http::Request request) {
  app::Runtime* runtime = app::Runtime::current();
  if (!runtime) {
    co_return std::unexpected(
        utils::http::Error{CURLE_FAILED_INIT, "no runtime to run the transfer on", false});
  }
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(utils::http::Result)>(
      [runtime](auto handler, utils::http::Request req) {
        // The completion handler can be moved but not copied; shared pointers let the pool's job
        // and the posted lambda carry it in copyable captures.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto shared_req = std::make_shared<utils::http::Request>(std::move(req));
        runtime->spawn_blocking([shared, shared_req, stop = runtime->stop_token()] {
          utils::http::Result result = utils::http::perform_blocking(*shared_req, stop);
          // The result is posted to the handler's own executor, so the task resumes there and not
          // on the thread of the blocking pool.
          auto ex = asio::get_associated_executor(*shared);
          asio::post(
              ex, [shared, result = std::move(result)]() mutable { (*shared)(std::move(result)); });
        });
      },
      asio::use_awaitable, std::move(request));
}

std::string debug_form(const utils::http::Error& e) {
  return fmt::format("Error {{ code: {}, message: {} }}", e.code, utils::debug_str(e.text));
}

}  // namespace

std::string float_text(float value) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string out(buf, ec == std::errc() ? end : buf);
  // Shortest text that reads back as the same value, with a fraction added to whole numbers: 100
  // becomes "100.0" and 12.5 stays. Text with an exponent and non-finite values stay as they are.
  if (std::isfinite(value) && out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

std::expected<std::string, std::string> down_progress_json(const DownProgress& p) {
  try {
    // Built by hand, which fixes the order of the fields. A percentage that is not finite is
    // written as null, since JSON has no such number; ill-formed UTF-8 in the path or digest text
    // gives the error result.
    return fmt::format(
        "{{\"transferred\":{},\"total\":{},\"percent\":{},\"delta\":{},\"bytes_per_second\":{},"
        "\"is_done\":{},\"is_valided\":{},\"from_cache\":{},\"down_path\":{},\"err_sign_res\":{}}}",
        p.transferred, p.total, std::isfinite(p.percent) ? float_text(p.percent) : "null", p.delta,
        p.bytes_per_second, p.is_done, p.is_valided, p.from_cache,
        json_string(p.down_path.native()), json_string(p.err_sign_res));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::string debug_form(const DownProgress& p) {
  return fmt::format(
      "DownProgress {{ transferred: {}, total: {}, percent: {}, delta: {}, bytes_per_second: {}, "
      "is_done: {}, is_valided: {}, from_cache: {}, down_path: {}, err_sign_res: {} }}",
      p.transferred, p.total, float_text(p.percent), p.delta, p.bytes_per_second, p.is_done,
      p.is_valided, p.from_cache, utils::debug_path(p.down_path), utils::debug_str(p.err_sign_res));
}

std::uint32_t percent_step(float percent) {
  // Written as a negated comparison so that NaN, too, gives 0. Ties go to the even number: 0.5
  // gives 0, 1.5 gives 2 and 2.5 gives 2.
  if (!(percent > 0)) return 0;
  // The default rounding mode sends a tie to the even neighbour.
  const float rounded = std::nearbyint(percent);
  // The largest 32-bit value becomes 2^32 as a float, so everything that passes this test fits the
  // cast below; casting a larger value would be undefined.
  if (rounded >= static_cast<float>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

std::uint64_t bytes_per_second(std::uint64_t transferred, float seconds) {
  const double speed = static_cast<double>(transferred) / static_cast<double>(seconds);
  // No time and no bytes give NaN and so 0; bytes in no time give infinity, which the next test
  // turns into the largest value. 3000000 bytes in 2 s give 1500000.
  if (std::isnan(speed) || speed <= 0) return 0;
  // The constant is 2^64, the first value that no longer fits the result type.
  if (speed >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(speed);
}

// Describes a package already on disk as finished and valid without looking at the file, so the
// caller must have checked its hash before.
DownProgress progress_from_local(const fs::path& path, std::uint64_t size) {
  DownProgress p;
  p.transferred = size;
  p.total = size;
  p.percent = 100.0f;
  p.is_done = true;
  p.is_valided = true;
  p.from_cache = true;
  p.down_path = path;
  return p;
}

struct Sha512::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

// Throws when the digest cannot be set up; `state_` is already built by then, so its destructor
// still frees the context.
Sha512::Sha512() : state_(std::make_unique<State>()) {
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha512(), nullptr) != 1)
    throw std::runtime_error("SHA-512 digest cannot be started");
}
Sha512::~Sha512() = default;
// A moved-from digest has no state left; calling `update` or `finish` on it would dereference
// null.
Sha512::Sha512(Sha512&&) noexcept = default;
Sha512& Sha512::operator=(Sha512&&) noexcept = default;

void Sha512::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(state_->ctx, data, size);
}

// Ends the digest and gives it as base64, not hex: 64 bytes become 88 characters. Call it once,
// after the last `update`; the context takes no more data without a new start.
std::string Sha512::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx, digest, &length);
  // Four characters for each three bytes begun, plus the terminating zero that the encoder writes:
  // 4 * 22 + 1 = 89 for the largest digest of 64 bytes.
  unsigned char text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(text, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<const char*>(text), n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string sha512_text(Sha512& digest) {
  std::string text = digest.finish();
  utils::console::print_line("return hash res >> " + text);
  return text;
}

std::string file_sha512(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const std::error_code ec(errno, std::system_category());
    utils::console::print_line(fmt::format("校验文件 sha512 异常！！path: {}, reason?  {}",
                                           path.string(), utils::os_error_text(ec)));
    // An unopenable file gives this fixed text in place of a hash, not an error, so callers have
    // to compare the returned text.
    return std::string(kFailSha512Res);
  }
  std::string text = fd_sha512(fd);
  ::close(fd);
  return text;
}

// Reads from the descriptor's current offset and leaves it open, so the caller positions it before
// and closes it after.
std::string fd_sha512(int fd) {
  Sha512 digest;
  std::unique_ptr<char[]> block(new char[kFileReadBlock]);
  while (true) {
    const ssize_t n = ::read(fd, block.get(), kFileReadBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    digest.update(block.get(), static_cast<std::size_t>(n));
  }
  return sha512_text(digest);
}

// The paths are taken by value because the coroutine suspends between attempts and must not depend
// on the caller's objects.
asio::awaitable<std::expected<void, std::string>> rename_with_retry(fs::path from, fs::path to) {
  std::error_code last;
  int attempts = 0;
  while (attempts < kRenameAttempts) {
    ++attempts;
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) co_return std::expected<void, std::string>();
    last = ec;
    log::warn(log_targets::kPathBiz, "重命名失败！err: {}", utils::os_error_text(ec));
    co_await utils::clock::wait_for(kRenamePause);
  }
  const std::string reason = utils::os_error_text(last);
  log::error(log_targets::kDownloadInfo, "rename file fail err{}", reason);
  co_return std::unexpected(
      fmt::format("Failed to rename file, times:{} reason: {}", attempts, reason));
}

namespace {

// The download, failing with the text of its failure.
asio::awaitable<std::expected<DownProgress, std::string>> download_with_text(
    UpdateFileInfo file, std::string name, OnProgress on_progress) {
  using Result = std::expected<DownProgress, std::string>;
  // Checked before the name becomes part of any path, so a refused name touches no file.
  if (!is_package_file_name(name))
    co_return std::unexpected("invalid file name in path: " + utils::debug_str(name));
  const fs::path dest = utils::path_biz::get_tmp_path(name);
  // Shared by the task and both callbacks, so it lives as long as any of them still holds it.
  auto t = std::make_shared<Transfer>();
  t->url = file.url;
  t->size = file.size;
  t->tmp_name = name + ".tmp";
  t->tmp_path = utils::path_biz::get_tmp_path(t->tmp_name);
  t->executor = co_await asio::this_coro::executor;
  t->runtime = app::Runtime::current();
  // Points at this coroutine's own parameter, so it is valid just as long as the coroutine's frame
  // exists.
  t->on_progress = &on_progress;
  t->progress.down_path = dest;
  utils::console::print_line(
      fmt::format("download_file_info  url {}, path >>  {}", file.url, dest.string()));
  t->start = utils::clock::steady_now();
  utils::console::print_line("down-fetch-url-start");

  utils::http::Request request;
  request.url = file.url;
  request.allow_http = true;
  request.connect_timeout = utils::clock::scaled(kConnectTimeout);
  request.low_speed_bytes = kLowSpeedBytes;
  request.low_speed_time = utils::clock::scaled(kLowSpeedTime);
  request.body_idle_timeout = utils::clock::scaled(kChunkTimeout);
  request.transfer_limit = utils::clock::scaled(transfer_limit_for(file.size));
  request.on_head = [t](const utils::http::Head& head) { return take_head(*t, head); };
  request.on_body = [t](std::string_view chunk) { return take_chunk(*t, chunk); };
  const utils::http::Result result = co_await perform_on_blocking_pool(std::move(request));

  // The order of these tests matters: a callback's recorded reason first, then a failure before
  // the head was accepted, then a silent body, then other body errors. A body cut short falls
  // through to the completeness test below.
  if (t->failure) co_return std::unexpected(*t->failure);
  if (!result) {
    const utils::http::Error& e = result.error();
    if (!t->head_taken)
      co_return std::unexpected("request异常 path:" + file.url + ",err:" + debug_form(e));
    if (e.idle_timed_out)
      co_return std::unexpected(fmt::format("下载分片超时, 配置={}s", kChunkTimeout.count()));
    // A body cut short is a body that ended early; anything else broke it.
    if (e.code != CURLE_PARTIAL_FILE) co_return std::unexpected("分片下载异常, error=" + e.text);
  }

  DownProgress p = t->progress;
  utils::console::print_line("curr_chunk_res is None !!!! curr_progress:: " + debug_form(p));
  // Equality is enough because the count is capped at the total; a body that ended early leaves it
  // smaller.
  p.is_done = p.transferred == p.total;
  if (!p.is_done) co_return std::unexpected(std::string("下载文件不完整"));

  const std::string digest = sha512_text(t->digest);
  ::close(t->fd);
  // Marks the file as closed, so the destructor does not close the same number again after it may
  // have been given to another file.
  t->fd = -1;
  // Compares base64 texts exactly, so the expected hash must be in that form and case. A mismatch
  // is not an error result: the caller gets a finished progress with `is_valided` false and the
  // computed digest in `err_sign_res`, and must test it before using `down_path`, where nothing
  // was placed.
  p.is_valided = digest == file.sha512;
  if (p.is_valided) {
    auto renamed = co_await rename_with_retry(t->tmp_path, dest);
    if (!renamed) co_return std::unexpected(renamed.error());
  } else {
    // A package that fails its check never takes the package's name.
    std::error_code ec;
    fs::remove(t->tmp_path, ec);
    p.err_sign_res = digest;
  }
  log::info(log_targets::kDownloadInfo, "hash计算完成[{}], expect[{}], valid?[{}] used {}s", digest,
            file.sha512, p.is_valided, static_cast<long long>(seconds_since(t->start)));
  co_return Result(std::move(p));
}

}  // namespace

asio::awaitable<std::expected<DownProgress, UpdaterError>> download_file_info(
    UpdateFileInfo file, std::string name, OnProgress on_progress) {
  // Every failure text of the inner task gets the same code, `DownloadFail`; the text alone tells
  // the causes apart.
  auto result =
      co_await download_with_text(std::move(file), std::move(name), std::move(on_progress));
  if (!result) co_return std::unexpected(download_error(std::move(result.error())));
  co_return std::move(*result);
}

UpdaterError download_error(std::string message) {
  return UpdaterError{UpdaterErrorCode::DownloadFail, std::move(message), {}};
}

}  // namespace tessel_vuder::updater

#include "updater/download_info.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "utils/clock.h"
#include "utils/console.h"
#include "utils/debug_fmt.h"
#include "utils/log.h"
#include "utils/log_targets.h"

namespace tessel_vuder::updater {
namespace {

namespace fs = std::filesystem;
namespace log = utils::log;

constexpr int kRenameAttempts = 10;
constexpr auto kRenamePause = std::chrono::milliseconds(300);
constexpr std::size_t kFileReadBlock = 8 * 1024;

// A text as a JSON string; throws on ill-formed UTF-8.
std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump();
}

}  // namespace

std::string float_text(float value) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string out(buf, ec == std::errc() ? end : buf);
  if (std::isfinite(value) && out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

std::expected<std::string, std::string> down_progress_json(const DownProgress& p) {
  try {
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
  if (!(percent > 0)) return 0;
  // The default rounding mode sends a tie to the even neighbour.
  const float rounded = std::nearbyint(percent);
  if (rounded >= static_cast<float>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

std::uint64_t bytes_per_second(std::uint64_t transferred, float seconds) {
  const double speed = static_cast<double>(transferred) / static_cast<double>(seconds);
  if (std::isnan(speed) || speed <= 0) return 0;
  if (speed >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(speed);
}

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

Sha512::Sha512() : state_(std::make_unique<State>()) {
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha512(), nullptr) != 1)
    throw std::runtime_error("SHA-512 digest cannot be started");
}
Sha512::~Sha512() = default;
Sha512::Sha512(Sha512&&) noexcept = default;
Sha512& Sha512::operator=(Sha512&&) noexcept = default;

void Sha512::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(state_->ctx, data, size);
}

std::string Sha512::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx, digest, &length);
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
    return std::string(kFailSha512Res);
  }
  Sha512 digest;
  std::unique_ptr<char[]> block(new char[kFileReadBlock]);
  while (true) {
    const ssize_t n = ::read(fd, block.get(), kFileReadBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    digest.update(block.get(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return sha512_text(digest);
}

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

}  // namespace tessel_vuder::updater

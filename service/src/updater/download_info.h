#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "updater/update_info.h"
#include "updater/updater_error.h"

// The installer package on disk: the progress record of a download and its
// JSON form, the SHA-512 digest text of a package, the record of a reused
// package and the rename of a finished download into place. Value types and
// functions, any thread; the awaitables run on the caller's executor.
namespace tessel_vuder::updater {

// The state of one package download.
struct DownProgress {
  std::uint64_t transferred = 0;
  std::uint64_t total = 0;
  float percent = 0;
  std::uint64_t delta = 0;
  std::uint64_t bytes_per_second = 0;
  bool is_done = false;
  bool is_valided = false;
  bool from_cache = false;
  std::filesystem::path down_path;
  std::string err_sign_res;

  bool operator==(const DownProgress&) const = default;
};

// The compact JSON form, keys in field order; `percent` in the shortest text
// that reads back to the same float (null when not finite). Fails when
// `down_path` or `err_sign_res` is not valid UTF-8.
std::expected<std::string, std::string> down_progress_json(const DownProgress& progress);

// "DownProgress { transferred: .., ..., err_sign_res: \"..\" }".
std::string debug_form(const DownProgress& progress);

// The shortest text that reads back to `value`, with ".0" after a whole number.
std::string float_text(float value);

// `percent` rounded to a whole number, a tie going to the even one; 0 for a
// value that is negative or not a number.
std::uint32_t percent_step(float percent);

// `transferred` / `seconds` as a whole number of bytes per second: 0 when the
// quotient is negative or not a number, the maximum when it is too large.
std::uint64_t bytes_per_second(std::uint64_t transferred, float seconds);

// The record of a package found on disk and reused without a download.
DownProgress progress_from_local(const std::filesystem::path& path, std::uint64_t size);

// A running SHA-512 digest. One thread at a time.
class Sha512 {
 public:
  Sha512();
  ~Sha512();
  Sha512(Sha512&&) noexcept;
  Sha512& operator=(Sha512&&) noexcept;

  void update(const void* data, std::size_t size);
  // The digest in standard Base64 (88 characters); the digest is spent.
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Finishes `digest` into its text and prints "return hash res >> " + the text.
std::string sha512_text(Sha512& digest);

inline constexpr std::string_view kFailSha512Res = "mock_fail_sha512_res";

// The digest text of the file at `path`, read in 8 KiB blocks; a read error
// ends the reading early. A file that cannot be opened gives
// "mock_fail_sha512_res", which matches no published digest.
std::string file_sha512(const std::filesystem::path& path);
// The digest text of what is left to read from the open file `fd` (which
// stays open), read as `file_sha512` reads.
std::string fd_sha512(int fd);

// Moves `from` onto `to` (replacing a file there): up to 10 attempts, 300 ms
// apart. Fails with "Failed to rename file, times:10 reason: " + the last error.
asio::awaitable<std::expected<void, std::string>> rename_with_retry(std::filesystem::path from,
                                                                    std::filesystem::path to);

// The longest wait for each next piece of a package's body; time spent
// writing and in the progress handler does not count.
inline constexpr auto kChunkTimeout = std::chrono::seconds(10);

// The progress handler: takes a copy of the record; the download reads on
// only once the returned operation has finished.
using OnProgress = std::function<asio::awaitable<void>(DownProgress)>;

// Downloads the package `file` into the temporary folder as `name` (a plain
// file name): streamed into `name` + ".tmp" and its digest, one progress
// report per whole percent, then renamed into place when its digest matches
// (removed when it does not: the record then has `is_valided` false and the
// computed digest in `err_sign_res`). Fails with `DownloadFail`, the failure's
// text as the message and no extra. Runs on the calling runtime; the transfer
// and the writes run on its blocking pool.
asio::awaitable<std::expected<DownProgress, UpdaterError>> download_file_info(
    UpdateFileInfo file, std::string name, OnProgress on_progress);

// The error of a failed download: `DownloadFail` with `message`, no extra.
UpdaterError download_error(std::string message);

}  // namespace tessel_vuder::updater

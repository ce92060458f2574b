#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/clock.h"

// The release-description request of an update check: its URL, its four
// headers and the request itself, with the body read as text. Any thread; the
// request runs on the calling runtime.
namespace tessel_vuder::updater {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Bounds of the check's and the download's connections (scaled by the test
// build's time scale where they are used).
inline constexpr auto kConnectTimeout = std::chrono::seconds(30);
// A transfer ends when fewer than 1 byte a second arrived over the last 60 s.
inline constexpr auto kLowSpeedTime = std::chrono::seconds(60);
inline constexpr std::uint64_t kLowSpeedBytes = 60;

// The largest release description a check reads.
inline constexpr std::uint64_t kMaxReleaseDescription = 1 << 20;

// Every transfer ends once it has run long enough for its size at an average
// of 16 KiB a second, never before 10 minutes and never after 12 hours,
// whatever size the server declares: 12 hours carry 675 MiB at that floor,
// more than any installer of the client needs.
inline constexpr std::uint64_t kMinAverageSpeed = 16 * 1024;  // bytes a second
inline constexpr auto kMinTransferLimit = std::chrono::seconds(600);
inline constexpr auto kMaxTransferLimit = std::chrono::seconds(12 * 3600);
// The bound on the whole transfer of `size` bytes, computed without overflow.
constexpr std::chrono::seconds transfer_limit_for(std::uint64_t size) {
  const std::uint64_t at_floor = size / kMinAverageSpeed + (size % kMinAverageSpeed != 0 ? 1 : 0);
  if (at_floor >= static_cast<std::uint64_t>(kMaxTransferLimit.count())) return kMaxTransferLimit;
  const auto limit = std::chrono::seconds(static_cast<std::chrono::seconds::rep>(at_floor));
  return limit > kMinTransferLimit ? limit : kMinTransferLimit;
}
// The release description's fixed bound, from its largest size.
inline constexpr auto kReleaseDescriptionLimit = transfer_limit_for(kMaxReleaseDescription);

// Words that head the check's failure texts: the HTTP client's and the YAML
// reader's names.
inline constexpr std::string_view kHttpClientName = "libcurl";
inline constexpr std::string_view kYamlReaderName = "yaml-cpp";

// `text` as one path segment: every byte that is not an RFC 3986 `pchar` is
// percent-encoded, so it cannot end the segment, start a query or fragment.
std::string encode_path_segment(std::string_view text);

// "https://" + host + "/update/win32/" + the encoded version + "/latest.yml",
// with the pre-release host when `uenv` is exactly "pre".
std::string check_url_for(std::string_view uenv, std::string_view installed_version);

// check_url_for with the App's `uenv`; prints "[appUpdater]log check-url " +
// the URL.
std::string check_url(std::string_view installed_version);

// "x-guid", "x-tm", "x-ch", "authorization" for this device id and instant;
// authorization is the first 8 lower-case hex characters of MD5(id + x-tm).
HeaderList check_headers_for(std::string_view device_id, std::string_view channel,
                             utils::clock::SystemTime now);

// check_headers_for with the device id and the current time.
HeaderList check_headers(std::string_view channel);

// The body as UTF-8: decoded from the charset of `content_type` (UTF-8 when it
// names none or one that is not known), invalid sequences replaced by U+FFFD.
std::string decode_body(std::string_view body, std::string_view content_type);

// Fetches the release description for the installed version and channel; the
// body text whatever the status, or the transport failure's text (also for a
// body over `kMaxReleaseDescription` bytes).
asio::awaitable<std::expected<std::string, std::string>> request_release_description(
    std::string installed_version, std::string channel);

// The failure texts of a check: a transport failure and a read error.
std::string check_transport_fail_text(std::string_view installed_version, std::string_view error);
std::string check_read_fail_text(std::string_view error);

namespace internal {
// request_release_description for a given `uenv`.
asio::awaitable<std::expected<std::string, std::string>> request_release_description(
    std::string uenv, std::string installed_version, std::string channel);
}  // namespace internal

}  // namespace tessel_vuder::updater

/*
 * Fetches the release description for an installed version over HTTPS and hands it on as UTF-8
 * text, leaving the parsing to the caller. The public request function adds the environment name
 * from the app's command line; its internal counterpart builds the URL and headers, then collects
 * the body under a size cap while the transfer runs. The finished body is decoded by the charset
 * of its Content-Type. Failures come back as plain text, which fetch_update_info wraps with one of
 * the two fail-text helpers here.
 */
#include "updater/update_check.h"

#include <fmt/format.h>
#include <iconv.h>
#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <memory>

#include "app/app.h"
#include "utils/console.h"
#include "utils/http_client.h"
#include "utils/settings.h"
#include "utils/sorn.h"
#include "utils/utf8.h"

namespace tessel_vuder::updater {
namespace {

constexpr std::string_view kPre = "pre";

// '/' and '%' are outside this set, so an encoded version stays one path segment and a literal
// percent sign cannot pass for an escape.
bool is_pchar(unsigned char c) {
  return std::isalnum(c) ||
         std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string md5_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  std::string out;
  // Two digits per byte keep leading zeros: 0x0a becomes "0a", so the first eight characters stand
  // for exactly four digest bytes.
  for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// Header values carry visible characters, space and tab only.
bool is_header_value(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    // CR and LF fall under this test; either would end the header line early once the value is
    // joined to its name.
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// The charset parameter of a Content-Type value, lower-cased; empty when none.
std::string charset_of(std::string_view content_type) {
  std::string lower;
  for (const char c : content_type)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t at = 0;
  // A hit without '=' after it is passed over and the search goes on: in "charsets; charset=gbk"
  // the first hit is followed by 's', the second yields "gbk".
  while ((at = lower.find("charset", at)) != std::string::npos) {
    std::size_t i = at + 7;
    while (i < lower.size() && lower[i] == ' ') ++i;
    if (i < lower.size() && lower[i] == '=') {
      ++i;
      while (i < lower.size() && lower[i] == ' ') ++i;
      std::size_t end = i;
      if (i < lower.size() && lower[i] == '"') {
        end = lower.find('"', ++i);
        // A missing closing quote takes the rest of the value.
        if (end == std::string::npos) end = lower.size();
      } else {
        end = lower.find_first_of("; \t", i);
        if (end == std::string::npos) end = lower.size();
      }
      return lower.substr(i, end - i);
    }
    at = i;
  }
  return {};
}

std::string print_check_url(std::string_view uenv, std::string_view version) {
  std::string url = check_url_for(uenv, version);
  utils::console::print_line("[appUpdater]log check-url " + url);
  return url;
}

}  // namespace

// Bytes are escaped singly, so "1.2 b/3" becomes "1.2%20b%2F3" and a multi-byte character becomes
// several escapes.
std::string encode_path_segment(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_pchar(c)) {
      out += ch;
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string check_url_for(std::string_view uenv, std::string_view installed_version) {
  const auto& s = utils::settings::get();
  // Only the exact text "pre" selects the pre host; other values, the empty one included, use the
  // normal host.
  const std::string& host = uenv == kPre ? s.update_pre_host : s.update_host;
  return "https://" + host + "/update/win32/" + encode_path_segment(installed_version) +
         "/latest.yml";
}

std::string check_url(std::string_view installed_version) {
  return print_check_url(app::App::get()->cmd_args.uenv, installed_version);
}

HeaderList check_headers_for(std::string_view device_id, std::string_view channel,
                             utils::clock::SystemTime now) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::string tm = std::to_string(seconds);
  // The digest covers the device id followed by the same decimal seconds sent as x-tm, so both
  // must come from one reading of the clock. The first 8 of 32 hex digits are kept.
  const std::string auth = md5_hex(std::string(device_id) + tm).substr(0, 8);
  return {{"x-guid", std::string(device_id)},
          {"x-tm", tm},
          {"x-ch", std::string(channel)},
          {"authorization", auth}};
}

HeaderList check_headers(std::string_view channel) {
  return check_headers_for(utils::sorn::get_mirod(), channel, utils::clock::system_now());
}

std::string decode_body(std::string_view body, std::string_view content_type) {
  const std::string charset = charset_of(content_type);
  if (charset.empty() || charset == "utf-8" || charset == "utf8")
    return utils::utf8::to_lossy(body);
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  // A charset iconv does not know is not an error: the body is then read as UTF-8, with the lossy
  // conversion handling bad bytes.
  if (cd == reinterpret_cast<iconv_t>(-1)) return utils::utf8::to_lossy(body);
  std::string out;
  char* in = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  char buf[4096];
  while (true) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    // With no input left a null input is passed, so an empty body ends on the first pass.
    const std::size_t r = iconv(cd, in_left ? &in : nullptr, &in_left, &o, &o_left);
    out.append(buf, static_cast<std::size_t>(o - buf));
    if (r != static_cast<std::size_t>(-1)) {
      if (in_left == 0) {
        // Flush the converter's state.
        o = buf;
        o_left = sizeof buf;
        iconv(cd, nullptr, nullptr, &o, &o_left);
        out.append(buf, static_cast<std::size_t>(o - buf));
        break;
      }
      continue;
    }
    // A full output buffer was already appended above, and iconv has moved the input on, so the
    // next pass resumes where it stopped.
    if (errno == E2BIG) continue;
    // An invalid or cut-off sequence: one replacement character, one byte on.
    out += "\xEF\xBF\xBD";
    if (in_left == 0) break;
    ++in;
    --in_left;
    // Resets the conversion state so the next byte starts afresh. If FF is invalid in an
    // ASCII-compatible charset, 41 FF 42 gives "A", one replacement character and "B".
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return utils::utf8::to_lossy(out);
}

// Shows the version as given, not percent-encoded as in the URL. Header and size refusals reach
// the caller as the same kind of error, so they carry this text too.
std::string check_transport_fail_text(std::string_view installed_version, std::string_view error) {
  return fmt::format("{}异常 path:/update/win32/{}/latest.yml,err:{}", kHttpClientName,
                     installed_version, error);
}

std::string check_read_fail_text(std::string_view error) {
  return fmt::format("{}解析yml异常,err:{}", kYamlReaderName, error);
}

asio::awaitable<std::expected<std::string, std::string>> request_release_description(
    std::string installed_version, std::string channel) {
  co_return co_await internal::request_release_description(
      app::App::get()->cmd_args.uenv, std::move(installed_version), std::move(channel));
}

namespace internal {

// The strings are taken by value so they live in the coroutine's frame across the await.
asio::awaitable<std::expected<std::string, std::string>> request_release_description(
    std::string uenv, std::string installed_version, std::string channel) {
  const HeaderList headers = check_headers(channel);
  utils::http::Request request;
  request.url = print_check_url(uenv, installed_version);
  for (const auto& [name, value] : headers) {
    if (!is_header_value(value))
      co_return std::unexpected(fmt::format("invalid header value for {}", name));
    request.headers.push_back(name + ": " + value);
  }
  request.connect_timeout = utils::clock::scaled(kConnectTimeout);
  request.low_speed_bytes = kLowSpeedBytes;
  request.low_speed_time = utils::clock::scaled(kLowSpeedTime);
  request.transfer_limit = utils::clock::scaled(kReleaseDescriptionLimit);
  // The body is bounded: it is held whole, and its JSON form goes to the
  // desktop client in one pipe record.
  struct Body {
    std::string bytes;
    std::string content_type;
    bool too_large = false;
  };
  // Shared because the callbacks move away with the request, while the body is still read here
  // after the transfer.
  auto body = std::make_shared<Body>();
  request.on_head = [body](const utils::http::Head& head) {
    body->content_type = head.content_type;
    // A declared length over the cap is refused before any body is held; without a declared length
    // the check in on_body is the bound.
    if (head.content_length && *head.content_length > kMaxReleaseDescription) {
      body->too_large = true;
      return false;
    }
    return true;
  };
  request.on_body = [body](std::string_view piece) {
    // The held size never passes the cap, so the subtraction cannot wrap. With a cap of 100 and 90
    // held, a piece of 10 fits and one of 11 is refused.
    if (piece.size() > kMaxReleaseDescription - body->bytes.size()) {
      body->too_large = true;
      return false;
    }
    body->bytes.append(piece);
    return true;
  };
  auto result = co_await utils::http::perform(std::move(request));
  // Tested before the result so the size text is reported, whatever the stopped transfer returned.
  if (body->too_large)
    co_return std::unexpected(
        fmt::format("release description larger than {} bytes", kMaxReleaseDescription));
  if (!result) co_return std::unexpected(result.error().text);
  co_return decode_body(body->bytes, body->content_type);
}

}  // namespace internal
}  // namespace tessel_vuder::updater

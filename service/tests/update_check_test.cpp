/*
 * Checks how the request for a release description is built, sent, bounded in time and turned into
 * text. The first tests call plain functions for the URL, the headers and the decoding of the
 * body. The RequestTest cases then run the whole request against a TLS server from the fixture: a
 * plan fixes what a path answers and has to be set before the request, and the recorded requests
 * show what really arrived. The host comes from the process-wide settings, so a test that changes
 * them redirects its next request. Time limits are compared in scaled form, which keeps minutes of
 * program time down to seconds.
 */
#include "updater/update_check.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net_fixture.h"
#include "updater/update_info.h"

namespace tessel_vuder::updater {
namespace {

using namespace std::chrono_literals;
using testing::NetTest;

// Computes the digest straight from OpenSSL, apart from the code under test. Each byte becomes two
// lowercase hex digits, 32 for MD5, of which the tests use the first eight.
std::string md5_hex(const std::string& text) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", d[i]);
  return out;
}

TEST(CheckUrlTest, HostByEnvironmentAndVersionAsOneSegment) {
  auto s = utils::settings::defaults();
  s.update_host = "prod.test";
  s.update_pre_host = "pre.test";
  utils::settings::internal::set(s);
  // The environment has to be exactly "pre" to select the other host. Different case, a trailing
  // space or an empty value lead to the production host.
  for (const char* uenv : {"prod", "PRE", "pre ", ""}) {
    SCOPED_TRACE(uenv);
    EXPECT_EQ(check_url_for(uenv, "3.1.0"), "https://prod.test/update/win32/3.1.0/latest.yml");
  }
  EXPECT_EQ(check_url_for("pre", "3.1.0"), "https://pre.test/update/win32/3.1.0/latest.yml");

  // The version is escaped so that it stays one path segment: "/" becomes %2F, so "../x" cannot
  // climb, and "?" or "#" cannot end the path. Text beyond ASCII is escaped byte by byte in UTF-8,
  // while "+", "." and "-" stay as they are.
  const std::pair<std::string, std::string> versions[] = {
      {"3.2.0-beta.1+7", "3.2.0-beta.1+7"},
      {"", ""},
      {"../x?y", "..%2Fx%3Fy"},
      {"a#b%c d", "a%23b%25c%20d"},
      {"a\r\nb\\c", "a%0D%0Ab%5Cc"},
      {"\xe4\xb8\xad", "%E4%B8%AD"},
  };
  for (const auto& [version, segment] : versions) {
    SCOPED_TRACE(version);
    EXPECT_EQ(check_url_for("prod", version),
              "https://prod.test/update/win32/" + segment + "/latest.yml");
  }
}

TEST(CheckHeadersTest, AuthorizationIsTheDigestOfTheSentIdAndTime) {
  // The extra 999 ms show that the time is cut to whole seconds: rounding would send 1765000001.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1765000000)) + 999ms;
  const HeaderList h = check_headers_for("dev-id-1", "other_ch", now);
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h[0], (std::pair<std::string, std::string>("x-guid", "dev-id-1")));
  EXPECT_EQ(h[1], (std::pair<std::string, std::string>("x-tm", "1765000000")));
  EXPECT_EQ(h[2], (std::pair<std::string, std::string>("x-ch", "other_ch")));
  EXPECT_EQ(h[3].first, "authorization");
  // The id and the time are joined without a separator, "dev-id-1" and "1765000000" giving
  // "dev-id-11765000000", so the last digit of the id runs into the time.
  EXPECT_EQ(h[3].second, md5_hex("dev-id-11765000000").substr(0, 8));
}

TEST(DecodeBodyTest, CharsetOfTheContentType) {
  // Byte E9 is "é" in Latin-1 and becomes C3 A9 in UTF-8. The next case shows that the parameter's
  // name may be in another case and its value in quotes.
  EXPECT_EQ(decode_body("caf\xe9", "text/yaml; charset=ISO-8859-1"), "caf\xc3\xa9");
  EXPECT_EQ(decode_body("caf\xe9", "text/yaml; Charset=\"latin1\""), "caf\xc3\xa9");
  // The literal is split because "\xffb" would be read as one hex escape. Without a charset the
  // body is taken as UTF-8, where FF is invalid and becomes U+FFFD (EF BF BD). An unknown charset
  // gives the same result below.
  EXPECT_EQ(decode_body("a\xff"
                        "b",
                        "text/yaml"),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(decode_body("a\xff"
                        "b",
                        "text/yaml; charset=no-such-set"),
            "a\xef\xbf\xbd"
            "b");
  // 81 opens a two-byte character in Shift_JIS. With the second byte missing, it becomes one
  // replacement character instead of being dropped.
  EXPECT_EQ(decode_body("a\x81", "text/plain; charset=shift_jis"), "a\xef\xbf\xbd");
  EXPECT_EQ(decode_body("", "text/plain; charset=utf-16"), "");
}

class RequestTest : public NetTest {
 protected:
  std::expected<std::string, std::string> request(const std::string& version,
                                                  const std::string& channel,
                                                  const std::string& uenv = "prod") {
    return run(internal::request_release_description(uenv, version, channel));
  }
};

TEST_F(RequestTest, SendsTheFourHeadersToTheVersionsPath) {
  update_server::Plan plan;
  plan.body = "version: 3.2.0\n";
  server().set_plan("/update/win32/3.1.0/latest.yml", plan);
  ::testing::internal::CaptureStdout();
  const auto body = request("3.1.0", "other_ch");
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(body.has_value()) << body.error();
  EXPECT_EQ(*body, "version: 3.2.0\n");
  EXPECT_NE(out.find("[appUpdater]log check-url " + server().url("/update/win32/3.1.0/latest.yml") +
                     "\n"),
            std::string::npos)
      << out;

  const auto reqs = server().requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/update/win32/3.1.0/latest.yml");
  EXPECT_EQ(reqs[0].header("x-ch"), "other_ch");
  const std::string tm = reqs[0].header("x-tm");
  EXPECT_FALSE(tm.empty());
  const auto sent = std::stoll(tm);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_LE(std::llabs(now - sent), 5);
  const std::string auth = reqs[0].header("authorization");
  // The digest is worked out from the headers as received, so the test needs no knowledge of the
  // device id. An empty id would still match its own digest, hence the separate check that
  // follows.
  EXPECT_EQ(auth, md5_hex(reqs[0].header("x-guid") + tm).substr(0, 8));
  EXPECT_FALSE(reqs[0].header("x-guid").empty());
}

TEST_F(RequestTest, VersionTravelsInsideOneSegment) {
  for (const auto& [version, target] : std::vector<std::pair<std::string, std::string>>{
           {"../x?y", "/update/win32/..%2Fx%3Fy/latest.yml"}, {"", "/update/win32//latest.yml"}}) {
    SCOPED_TRACE(version);
    server().clear_plans();
    (void)request(version, "ch");
    const auto reqs = server().requests();
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().target, target);
  }
}

TEST_F(RequestTest, HeaderValuesWithControlCharactersFailBeforeSending) {
  // A line break in a value could start a header of its own. The request fails with the header's
  // name in the error, and the server sees no request at all.
  const auto bad = request("3.1.0", "a\nb");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("x-ch"), std::string::npos);
  EXPECT_TRUE(server().requests().empty());
  EXPECT_EQ(check_transport_fail_text("3.1.0", bad.error()),
            "libcurl异常 path:/update/win32/3.1.0/latest.yml,err:" + bad.error());

  // The counterpart to the case above: a tab is allowed inside a header value, so this request has
  // to go through.
  update_server::Plan plan;
  plan.body = "x";
  server().set_plan("*", plan);
  EXPECT_TRUE(request("3.1.0", "a\tb").has_value());
}

TEST_F(RequestTest, AnErrorPageFailsInTheReaderNotOnItsStatus) {
  const auto body = request("9.9.9", "ch");  // no such file: a 404 page
  // The status is not looked at, so a 404 page comes back as an ordinary body. It fails in the
  // parser, because the page reads as one YAML text where a map is needed.
  ASSERT_TRUE(body.has_value()) << body.error();
  EXPECT_NE(body->find("404 Not Found"), std::string::npos);
  const auto info = parse_update_info(*body);
  ASSERT_FALSE(info.has_value());
  EXPECT_NE(info.error().find("invalid type"), std::string::npos) << info.error();
}

TEST_F(RequestTest, SilentAndTricklingServersFailWithinTheLowSpeedBound) {
  update_server::Plan silent;
  silent.never_answer = true;
  update_server::Plan trickle;
  trickle.body = std::string(1000, 'a');
  // One byte every 9 seconds of program time, shortened by kScale. The body would take 1000 x 9 =
  // 9000 seconds, and as bytes keep arriving it has to be the low speed that ends the transfer.
  trickle.schedule = {{1, std::chrono::milliseconds(static_cast<long>(9000 * kScale))}};
  const auto bound = utils::clock::scaled(kLowSpeedTime);
  for (const auto& [name, plan] :
       {std::pair{"never answers", silent}, std::pair{"1 byte every 9 s", trickle}}) {
    SCOPED_TRACE(name);
    server().set_plan("*", plan);
    const auto start = std::chrono::steady_clock::now();
    const auto res = request("3.1.0", "ch");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(res.has_value());
    EXPECT_NE(res.error().find("too slow"), std::string::npos) << res.error();
    EXPECT_GE(took, bound);
    EXPECT_LT(took, bound + 2s);
  }
}

TEST_F(RequestTest, ADrippingServerEndsWithinTheReleaseDescriptionsBound) {
  // 100 bytes every 2 s of the program's time (10 ms here) keep the
  // low-speed floor; the description's fixed bound of 10 minutes (3 s here)
  // ends the check long before the body would.
  utils::clock::set_time_scale(0.005);
  update_server::Plan drip;
  drip.body = std::string(100000, 'a');
  drip.schedule = {{100, 10ms}};
  server().set_plan("*", drip);
  const auto bound = utils::clock::scaled(kReleaseDescriptionLimit);
  const auto start = std::chrono::steady_clock::now();
  const auto res = request("3.1.0", "ch");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error(), "transfer not done within 3 seconds");
  EXPECT_GE(took, bound);
  EXPECT_LT(took, bound + 2s);
}

TEST_F(RequestTest, ConnectTimeOutCoversTheTlsHandshake) {
  // A listener that never accepts: the TCP handshake completes in the
  // backlog, the TLS one never does.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  // The socket was bound to port 0, so the system chose the port; it is read back here for the
  // host setting.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  auto s = utils::settings::get();
  s.update_host = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  utils::settings::internal::set(s);

  const auto start = std::chrono::steady_clock::now();
  const auto res = request("3.1.0", "ch");
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(fd);
  ASSERT_FALSE(res.has_value());
  EXPECT_GE(took, utils::clock::scaled(kConnectTimeout) * 9 / 10);
  // Ending before the low-speed time shows that the connect limit stopped the request. The lower
  // bound above leaves a tenth of slack for timers.
  EXPECT_LT(took, utils::clock::scaled(kLowSpeedTime));
}

TEST_F(RequestTest, RefusesUnknownCasAndRedirectsToPlainHttp) {
  // A server whose certificate comes from another CA.
  auto other_ca = update_server::make_test_ca(tmp_.root() / "other-ca");
  ASSERT_TRUE(other_ca.has_value()) << other_ca.error();
  // The stranger serves the same folder as the fixture's server, so the certificate is what makes
  // the difference. It must record no request, as the handshake fails before one is sent.
  update_server::UpdateServer stranger(root(), other_ca->server);
  ASSERT_TRUE(stranger.start().has_value());
  auto s = utils::settings::get();
  s.update_host = stranger.host();
  utils::settings::internal::set(s);
  const auto unknown = request("3.1.0", "ch");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(unknown.error().find("certificate"), std::string::npos) << unknown.error();
  EXPECT_TRUE(stranger.requests().empty());
  s.update_host = server().host();
  utils::settings::internal::set(s);

  update_server::UpdateServer plain(root());
  ASSERT_TRUE(plain.start().has_value());
  update_server::Plan to_http;
  to_http.redirect_to = plain.url("/update/win32/3.1.0/latest.yml");
  server().set_plan("/update/win32/3.1.0/latest.yml", to_http);
  const auto redirected = request("3.1.0", "ch");
  ASSERT_FALSE(redirected.has_value());
  // The failure alone would not tell whether the plain server was contacted. Its empty list shows
  // that the redirect was refused before a request went out over http.
  EXPECT_TRUE(plain.requests().empty());

  // An https redirect is followed.
  update_server::Plan body;
  body.body = "moved: true\n";
  server().set_plan("/moved.yml", body);
  update_server::Plan to_https;
  to_https.redirect_to = server().url("/moved.yml");
  server().set_plan("/update/win32/3.1.0/latest.yml", to_https);
  const auto followed = request("3.1.0", "ch");
  ASSERT_TRUE(followed.has_value()) << followed.error();
  EXPECT_EQ(*followed, "moved: true\n");
}

}  // namespace
}  // namespace tessel_vuder::updater

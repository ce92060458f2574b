/*
 * Runs the service inside the test process and talks to it through a real httplib client, so
 * routes, gates, logs and media transfers are checked over sockets. Each test starts its own
 * server on a free port, sends requests to scripted or fixture routes, and checks the replies or
 * what the server recorded. Tests of waiting answers put the client on a second thread, since its
 * call blocks, and poll the server's counters to learn when the request has arrived.
 */
#include "fake_cloud/fake_cloud.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

namespace fake_cloud {
namespace {

class FakeCloudTest : public ::testing::Test {
 protected:
  // The process id keeps test processes that run side by side apart. Tests within one process
  // share the path, and the server appends to it, so a leftover file would add to the line count.
  std::filesystem::path log = std::filesystem::temp_directory_path() /
                              ("fake_cloud_test_" + std::to_string(::getpid()) + ".log");
  // Removing a file that does not exist is no error, so tests that set no log need nothing extra.
  void TearDown() override { std::filesystem::remove(log); }
};

TEST_F(FakeCloudTest, AnswersScriptedSequencesAndLogsNoHeaderValues) {
  FakeCloud cloud(Options{FAKE_CLOUD_FIXTURES, log});
  httplib::Client client("127.0.0.1", cloud.port());
  Answer first;
  first.status = 504;
  Answer second;
  second.body = R"({"url":"{{base}}/media/x"})";
  // Headers are a list of pairs, so both cookies go out under the one name.
  second.headers = {{"set-cookie", "a=1"}, {"set-cookie", "b=2"}};
  // Without a key the route matches on method and path alone. The index is clamped to the last
  // answer: requests 1, 2 and 3 get answers 0, 1 and 1.
  cloud.script(Route{"GET", "/1/seq", std::nullopt}, {first, second});

  EXPECT_EQ(client.Get("/1/seq")->status, 504);
  auto answer = client.Get("/1/seq", {{"Cookie", "secret=value"}});
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"url":")" + cloud.baseUrl() + R"(/media/x"})");
  EXPECT_EQ(answer->get_header_value_count("set-cookie"), 2u);
  EXPECT_EQ(client.Get("/1/seq")->status, 200);  // the last answer repeats

  std::ifstream file(log);
  std::string line, text;
  int lines = 0;
  while (std::getline(file, line)) {
    ++lines;
    text += line;
    nlohmann::json record = nlohmann::json::parse(line);
    EXPECT_EQ(record["path"], "/1/seq");
  }
  // The log line is written before the reply is sent, so all three are there once the last Get
  // returns.
  EXPECT_EQ(lines, 3);
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_NE(text.find(R"("cookie":true)"), std::string::npos);
  // The record in memory keeps header values, unlike the log. Names are stored in lower case, so
  // "Cookie" is found as "cookie".
  EXPECT_EQ(cloud.requests().at(1).header("cookie"), "secret=value");
}

TEST_F(FakeCloudTest, MatchesKeyedRoutesByQueryOrBodyAndServesMediaRanges) {
  FakeCloud cloud(Options{FAKE_CLOUD_FIXTURES, std::nullopt});
  httplib::Client client("127.0.0.1", cloud.port());
  // The query has no "fid", so the key is looked up in the JSON body.
  auto missing =
      client.Post("/1/clouddrive/file/v2/play", R"({"fid":"fid-missing"})", "application/json");
  EXPECT_EQ(missing->status, 400);
  EXPECT_EQ(
      client.Post("/1/clouddrive/file/v2/play", R"({"fid":"other"})", "application/json")->status,
      200);
  auto before = client.Get("/1/clouddrive/file/advanced_preview?direction=before");
  EXPECT_NE(before->body.find("fid-audio-1"), std::string::npos);

  // Both ends of a range count: 4 to 11 is 8 bytes, the length of "ftypisom".
  auto range = client.Get("/media/sample.mp4", {{"Range", "bytes=4-11"}});
  EXPECT_EQ(range->status, 206);
  EXPECT_EQ(range->body, "ftypisom");

  Answer drop;
  drop.kind = Answer::Kind::drop;
  cloud.script(Route{"GET", "/1/drop", std::nullopt}, {drop});
  auto dropped = client.Get("/1/drop");
  // The server announces a body and closes without sending it; a failed result and an empty body
  // are both accepted.
  EXPECT_TRUE(!dropped || dropped->body.empty());
  EXPECT_EQ(client.Get("/1/unknown")->status, 404);
}

TEST_F(FakeCloudTest, KeepsThePartsOfAMultipartFormInArrivalOrder) {
  FakeCloud cloud;
  httplib::Client client("127.0.0.1", cloud.port());
  Answer ok;
  cloud.script(Route{"POST", "/form", std::nullopt}, {ok});
  // The names are out of alphabetical order on purpose: a sorted map would yield alpha, file,
  // zeta. The binary content starts with a NUL, so its length must be given.
  const httplib::MultipartFormDataItems items = {
      {"zeta", "1", "", ""},
      {"alpha", "two", "", ""},
      {"file", std::string("\0\x01bin", 5), "", "application/octet-stream"},
  };
  EXPECT_EQ(client.Post("/form", items)->status, 200);
  const auto parts = cloud.requests().at(0).parts;
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, "zeta");
  EXPECT_EQ(parts[0].content, "1");
  EXPECT_EQ(parts[1].name, "alpha");
  EXPECT_EQ(parts[1].content, "two");
  EXPECT_EQ(parts[2].name, "file");
  EXPECT_EQ(parts[2].fileName, "");
  EXPECT_EQ(parts[2].contentType, "application/octet-stream");
  EXPECT_EQ(parts[2].content, std::string("\0\x01bin", 5));
}

TEST_F(FakeCloudTest, HeldAnswersWaitForTheirGateAndQueriesKeepTheirOrder) {
  FakeCloud cloud;
  Answer held;
  held.kind = Answer::Kind::held;
  held.gate = "g";
  held.body = R"({"ok":1})";
  cloud.script(Route{"GET", "/1/held", std::nullopt}, {held});
  std::optional<httplib::Result> answer;
  std::thread caller([&] {
    httplib::Client client("127.0.0.1", cloud.port());
    // "%2C" is decoded after the query is split into pairs.
    answer = client.Get("/1/held?z=1&a=2&m=a%2Cb");
  });
  // The request waits at the gate (no reply yet) until it is released.
  while (cloud.heldCount("g") == 0) std::this_thread::yield();
  // A nonzero count means the handler is already waiting at the gate, so the client cannot have
  // its reply yet.
  EXPECT_FALSE(answer.has_value());
  cloud.release("g");
  caller.join();
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ((*answer)->body, R"({"ok":1})");
  const auto query = cloud.requests().at(0).query;
  ASSERT_EQ(query.size(), 3u);
  EXPECT_EQ(query[0], std::make_pair(std::string("z"), std::string("1")));
  EXPECT_EQ(query[1].first, "a");
  EXPECT_EQ(query[2], std::make_pair(std::string("m"), std::string("a,b")));
}

// A reset ends the waits of answers taken before it, however late their
// handler starts to wait: each round's request is recorded, the reset comes
// at once, and the request must end long before a silent answer's own limit
// (a minute) would end it, or a held answer's gate, which nobody releases.
TEST_F(FakeCloudTest, AResetEndsTheWaitsOfAnswersTakenJustBeforeIt) {
  FakeCloud cloud;
  const struct {
    const char* name;
    Answer answer;
    bool holdRoute;
  } cases[] = {{"silent", Answer::silent(), false},
               {"held", Answer::held("never", "{}"), false},
               {"held route", Answer{}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 200; ++round) {
      // Empties the record, so the count below starts from 0. It must come before the script and
      // the hold, which it would clear.
      cloud.reset();
      cloud.script(Route{"GET", "/1/wait", std::nullopt}, {c.answer});
      if (c.holdRoute) cloud.hold("GET", "/1/wait", "never");
      std::thread caller([&] {
        httplib::Client client("127.0.0.1", cloud.port());
        // Longer than the 5 second bound below, so a client that gives up by itself cannot pass
        // for a wait that ended.
        client.set_read_timeout(std::chrono::seconds(20));
        client.Get("/1/wait");
      });
      while (cloud.requestCount() == 0) std::this_thread::yield();
      const auto resetAt = std::chrono::steady_clock::now();
      cloud.reset();
      caller.join();
      // Ends within milliseconds; the bound only tells a hang from a slow
      // machine.
      ASSERT_LT(std::chrono::steady_clock::now() - resetAt, std::chrono::seconds(5))
          << "round " << round;
    }
  }
}

// A script drives the service over HTTP: it holds a route's answers until it
// releases them, and cuts a media file's transfers after some bytes.
TEST_F(FakeCloudTest, ControlRequestsHoldRoutesAndCutMediaTransfers) {
  FakeCloud cloud(Options{FAKE_CLOUD_FIXTURES, std::nullopt});
  httplib::Client control("127.0.0.1", cloud.port());
  for (const char* bad : {"/_fake_cloud/hold?method=GET&path=x&gate=g", "/_fake_cloud/release",
                          "/_fake_cloud/cut?path=/media/sample.mp4&bytes=many"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(control.Post(bad)->status, 400);
  }
  ASSERT_EQ(
      control.Post("/_fake_cloud/hold?method=GET&path=/1/clouddrive/file/info&gate=info")->status,
      200);
  std::optional<httplib::Result> answer;
  std::thread caller([&] {
    httplib::Client client("127.0.0.1", cloud.port());
    answer = client.Get("/1/clouddrive/file/info");
  });
  while (cloud.heldCount("info") == 0) std::this_thread::yield();
  EXPECT_FALSE(answer.has_value());
  ASSERT_EQ(control.Post("/_fake_cloud/release?gate=info")->status, 200);
  caller.join();
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ((*answer)->status, 200);
  EXPECT_NE((*answer)->body.find("\"fid\""), std::string::npos);
  // Control requests are not recorded as the client's.
  EXPECT_EQ(cloud.requestCount(), 1u);

  // Fetched before the cut is set, as the reference for the partial bodies. It must be longer than
  // the cut of 100.
  const auto whole = control.Get("/media/sample.mp4");
  ASSERT_TRUE(whole && whole->body.size() > 100);
  ASSERT_EQ(control.Post("/_fake_cloud/cut?path=/media/sample.mp4&bytes=100")->status, 200);
  // A transfer ends at the cut, the connection closed, however it began.
  const struct {
    const char* range;
    // The cut is an offset in the file, not a length of the transfer: from 40 there are 100 - 40 =
    // 60 bytes left, from 100 none.
    std::size_t received;
  } cases[] = {{"", 100}, {"bytes=40-", 60}, {"bytes=100-", 0}, {"bytes=4-11", 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    httplib::Client client("127.0.0.1", cloud.port());
    std::string body;
    httplib::Headers headers;
    if (*c.range) headers.emplace("Range", c.range);
    // The receiver collects the bytes as they come, because a transfer that breaks off yields no
    // response to read them from.
    const auto cut = client.Get("/media/sample.mp4", headers,
                                [&](const char* data, std::size_t length) {
                                  body.append(data, length);
                                  return true;
                                });
    EXPECT_EQ(body.size(), c.received);
    // Skips the 6 characters of "bytes=" and reads up to the dash, so "bytes=40-" gives 40;
    // without a range the body starts at 0.
    EXPECT_EQ(body, whole->body.substr(*c.range == 'b' ? std::stoul(c.range + 6) : 0, c.received));
    // A range that ends before the cut arrives whole.
    EXPECT_EQ(static_cast<bool>(cut), std::string(c.range) == "bytes=4-11");
  }
}

}  // namespace
}  // namespace fake_cloud

#include "update_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <fstream>

namespace update_server {
namespace {

namespace fs = std::filesystem;

TEST(PlanTest, ReadsItsJsonForm) {
  const auto plan =
      plan_from_json(nlohmann::json::parse(R"({"status": 206, "length": "wrong", "wrong_length": 7,
      "schedule": [[10, 5], [1, 0]], "stall_after": 3, "cut_after": 4, "reset": true,
      "never_answer": false, "redirect_to": "/x", "body": "abc", "content_type": "text/plain"})"));
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan->status, 206);
  EXPECT_EQ(plan->length, LengthMode::Wrong);
  EXPECT_EQ(plan->wrong_length, 7u);
  ASSERT_EQ(plan->schedule.size(), 2u);
  EXPECT_EQ(plan->schedule[0].bytes, 10u);
  EXPECT_EQ(plan->schedule[0].delay, std::chrono::milliseconds(5));
  EXPECT_EQ(plan->stall_after, 3u);
  EXPECT_EQ(plan->cut_after, 4u);
  EXPECT_TRUE(plan->reset);
  EXPECT_EQ(plan->redirect_to, "/x");
  EXPECT_EQ(plan->body, "abc");

  for (const char* bad :
       {R"([1])", R"({"length": "sometimes"})", R"({"status": "ok"})", R"({"schedule": [[1]]})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(plan_from_json(nlohmann::json::parse(bad)).has_value());
  }
}

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/us-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "pkg");
    std::ofstream(root_ / "pkg" / "a.exe", std::ios::binary) << std::string(5000, 'x') << "end";
    std::ofstream(root_ / "secret.txt") << "no";
    server_ = std::make_unique<UpdateServer>(root_ / "pkg");
    ASSERT_TRUE(server_->start().has_value());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
  }
  void TearDown() override {
    server_->stop();
    fs::remove_all(root_);
  }

  fs::path root_;
  std::unique_ptr<UpdateServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(ServeTest, ServesFilesWholeOrChunkedAndLogsRequests) {
  const std::string whole = std::string(5000, 'x') + "end";
  auto res = client_->Get("/a.exe?q=1", {{"X-Thing", "v"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, whole);
  EXPECT_EQ(res->get_header_value("Content-Length"), "5003");

  Plan chunked;
  chunked.length = LengthMode::Absent;
  chunked.schedule = {{1000, std::chrono::milliseconds(0)}};
  server_->set_plan("/a.exe", chunked);
  res = client_->Get("/a.exe");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, whole);
  EXPECT_EQ(res->get_header_value("Transfer-Encoding"), "chunked");

  const auto log = server_->requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/a.exe?q=1");
  EXPECT_EQ(log[0].header("x-thing"), "v");
}

TEST_F(ServeTest, PlansAnswerWronglyOnPurpose) {
  Plan status;
  status.status = 500;
  status.body = "boom";
  server_->set_plan("*", status);
  auto res = client_->Get("/anything");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "boom");

  Plan redirect;
  redirect.redirect_to = "/a.exe";
  server_->set_plan("/old", redirect);
  res = client_->Get("/old");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->get_header_value("Location"), "/a.exe");

  Plan cut;
  cut.cut_after = 100;
  server_->set_plan("/a.exe", cut);
  EXPECT_FALSE(client_->Get("/a.exe"));  // the body ends before its length
}

TEST_F(ServeTest, StaysInsideItsFolder) {
  auto res = client_->Get("/../secret.txt");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  res = client_->Get("/missing.exe");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

}  // namespace
}  // namespace update_server

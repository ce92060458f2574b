#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "app/runtime.h"
#include "tmpdir_scope.h"
#include "update_server.h"
#include "utils/clock.h"
#include "utils/settings.h"

// Tests against the local update server over HTTPS with a CA made for the
// test run: a private TMPDIR, the server on 127.0.0.1 serving `root()`, the
// settings pointing at it and its CA, a runtime, and the program's fixed
// waits shrunk by `kScale`. Test thread only.
namespace tessel_vuder::testing {

class NetTest : public ::testing::Test {
 public:
  static constexpr double kScale = 0.02;

  static void SetUpTestSuite() {
    char pattern[] = "/tmp/tvu-ca-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    ca_dir_ = new std::filesystem::path(pattern);
    auto ca = update_server::make_test_ca(*ca_dir_);
    ASSERT_TRUE(ca.has_value()) << ca.error();
    ca_ = new update_server::TestCa(*ca);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (ca_dir_) std::filesystem::remove_all(*ca_dir_, ec);
    delete ca_dir_;
    delete ca_;
    ca_dir_ = nullptr;
    ca_ = nullptr;
  }

 protected:
  void SetUp() override {
    ASSERT_NE(ca_, nullptr);
    std::filesystem::create_directories(root());
    server_ = std::make_unique<update_server::UpdateServer>(root(), ca_->server);
    auto started = server_->start();
    ASSERT_TRUE(started.has_value()) << started.error();
    auto s = utils::settings::defaults();
    s.update_host = server_->host();
    s.update_pre_host = "pre.invalid";
    s.ca_bundle = ca_->ca_cert.string();
    utils::settings::internal::set(s);
    utils::clock::set_time_scale(kScale);
  }
  void TearDown() override {
    server_->stop();
    utils::clock::set_time_scale(1.0);
  }

  std::filesystem::path root() const { return tmp_.root() / "root"; }
  std::filesystem::path program_tmp() const { return tmp_.root() / "tessel_vuder_tmp"; }
  static const update_server::TestCa& ca() { return *ca_; }
  update_server::UpdateServer& server() { return *server_; }

  template <typename T>
  T run(asio::awaitable<T> task) {
    return runtime_.block_on(std::move(task));
  }

  TmpdirScope tmp_;
  std::unique_ptr<update_server::UpdateServer> server_;
  app::Runtime runtime_;

 private:
  static inline std::filesystem::path* ca_dir_ = nullptr;
  static inline update_server::TestCa* ca_ = nullptr;
};

}  // namespace tessel_vuder::testing

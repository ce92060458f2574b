// The hand-off sockets in process: the server's reading of what arrives (the
// message, the command line inside it, the sender) and its answer, the
// client's wait for that answer, the privacy of the folder and socket, and one
// listener per address, and hand-offs that arrive before a handler is registered.

#include <grp.h>
#include <gtest/gtest.h>
#include <nng/nng.h>
#include <nng/protocol/reqrep0/rep.h>
#include <nng/protocol/reqrep0/req.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/cmd_args.h"
#include "app/ipc2.h"
#include "env_scope.h"
#include "log_capture.h"
#include "peer_process.h"
#include "service_harness.h"
#include "tmpdir_scope.h"
#include "updater/ipc/ipc_message.h"
#include "utils/clock.h"

namespace tessel_vuder::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The command lines the App's handler received.
struct Received {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<app::CmdArgs> args;

  bool wait_count(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return args.size() >= n; });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return args.size();
  }
};

app::CmdArgs sample_args() {
  app::CmdArgs a;
  a.mode = "normal";
  a.action = "update";
  a.ver = "3.1.0";
  a.debug = true;
  a.uact = "app-elevate";
  a.uenv = "pre";
  a.stage = "update-downloaded";
  a.capp = "C:\\Program Files\\x \"y\".exe";
  return a;
}

std::string message_text(const std::string& event_name, std::optional<std::string> data) {
  return *updater::ipc::write_ipc_message({0, event_name, std::move(data), "success"});
}

std::string hand_off_text(const std::string& data) {
  return message_text(std::string(ipc2::kSecondInstanceEvent), data);
}

class HandoffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_shared<app::App>();
    app_->event_handlers = std::make_shared<app::EventHandlers>();
    app::register_event_handler(*app_->event_handlers, [r = received_](const app::CmdArgs& a) {
      std::lock_guard lock(r->mutex);
      r->args.push_back(a);
      r->changed.notify_all();
    });
  }

  std::unique_ptr<ipc2::IpcServer> serve() {
    auto server = ipc2::IpcServer::start(ipc2::kServiceAddress, app_);
    EXPECT_TRUE(server.has_value()) << server.error();
    return server ? std::move(*server) : nullptr;
  }

  std::unique_ptr<ipc2::IpcClient> dial() {
    auto client = ipc2::create_ipc_client(ipc2::kServiceAddress);
    EXPECT_TRUE(client.has_value()) << client.error();
    return client ? std::move(*client) : nullptr;
  }

  // Sends `body`, then a valid hand-off, and waits for that one to arrive.
  void send_then_valid(const std::string& body) {
    const std::size_t before = received_->count();
    auto client = dial();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send(body).has_value());
    auto next = dial();
    ASSERT_TRUE(next);
    ASSERT_TRUE(next->send(hand_off_text(*app::cmd_args_json(sample_args()))).has_value());
    ASSERT_TRUE(received_->wait_count(before + 1));
  }

  fs::path folder() const { return state_ / "tessel"; }
  fs::path socket_path() const { return folder() / "vuder_service"; }

  TmpdirScope tmp_;
  fs::path state_ = tmp_.root() / "s";
  EnvVarScope standin_{"PEXA_STANDIN_ROOT", state_.string()};
  LogCapture log_;
  std::shared_ptr<Received> received_ = std::make_shared<Received>();
  std::shared_ptr<app::App> app_;
};

TEST_F(HandoffTest, TheServerTakesWellFormedHandOffsAndRefusesTheRestWithOneLine) {
  const app::CmdArgs args = sample_args();
  const std::string valid = *app::cmd_args_json(args);
  const json object = json::parse(valid);
  const auto with = [&](const std::string& key, const json& value) {
    json j = object;
    j[key] = value;
    return j.dump();
  };
  const auto without = [&](const std::string& key) {
    json j = object;
    j.erase(key);
    return j.dump();
  };
  // The ten values in member order (ordered_json keeps the writer's order).
  const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(valid);
  json values = json::array();
  for (const auto& item : ordered) values.push_back(json::parse(item.dump()));
  json nine = values;
  nine.erase(nine.end() - 1);
  json eleven = values;
  eleven.push_back("x");
  const std::string twice = valid.substr(0, valid.size() - 1) + R"(,"mode":"service"})";
  const std::string not_utf8 = hand_off_text(valid).replace(2, 0, "\xff");

  struct Row {
    const char* name;
    std::string body;
    std::string line;  // empty: taken
  };
  const std::string refused = "handle_server_msg invalid hand-off: ";
  const std::vector<Row> rows = {
      {"in member order", hand_off_text(valid), ""},
      // json sorts its members by name, and skips nothing of an extra member.
      {"another order, extra members",
       hand_off_text(with("zz_extra", json{{"nested", {1, nullptr, "x"}}})), ""},
      {"the ten-value array", hand_off_text(values.dump()), ""},
      {"a member missing", hand_off_text(without("capp")), refused + "missing field `capp`"},
      {"a member twice", hand_off_text(twice), refused + "duplicate field `mode`"},
      {"a null text", hand_off_text(with("ver", nullptr)),
       refused + "invalid type: null, expected a string"},
      {"a flag as text", hand_off_text(with("debug", "true")),
       refused + "invalid type: string \"true\", expected a boolean"},
      {"a text as number", hand_off_text(with("stage", 5)), refused + "invalid type: integer"},
      {"nine values", hand_off_text(nine.dump()), refused + "invalid length 9"},
      {"eleven values", hand_off_text(eleven.dump()), refused + "invalid length 11"},
      {"trailing text", hand_off_text(valid + " x"), refused + "trailing characters"},
      {"white space after it", hand_off_text(valid + " \t\r\n"), ""},
      {"data null", message_text(std::string(ipc2::kSecondInstanceEvent), std::nullopt),
       refused + "data is null"},
      {"not a message", "hello", refused},
      {"another letter case", message_text("App:second-instance", valid),
       "hadnle_server_msg no handler for ipc event_name=App:second-instance"},
      {"a trailing space", message_text("app:second-instance ", valid),
       "hadnle_server_msg no handler for ipc event_name=app:second-instance "},
      {"not UTF-8", not_utf8,
       "create_ipc_server callback convert msg to utf8 error=Some(invalid utf-8 sequence from "
       "index 2)"},
  };
  auto server = serve();
  ASSERT_TRUE(server);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    log_.clear();
    const std::size_t before = received_->count();
    send_then_valid(row.body);
    const bool taken = row.line.empty();
    if (taken) {
      ASSERT_TRUE(received_->wait_count(before + 2)) << ::testing::PrintToString(log_.lines());
    }
    EXPECT_EQ(received_->count(), before + (taken ? 2 : 1));
    {
      std::lock_guard lock(received_->mutex);
      for (std::size_t i = before; i < received_->args.size(); ++i)
        EXPECT_EQ(received_->args[i], args);
    }
    // The server's lines (the clients' own are left out).
    std::vector<std::string> lines;
    for (const auto& line : log_.matching("tessel_vuder::ipc2"))
      if (line.find("ipc2 nng client recv") == std::string::npos) lines.push_back(line);
    if (taken) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(row.line), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find("ERROR"), std::string::npos) << lines[0];
    }
  }
}

TEST_F(HandoffTest, GoodHandOffsLogNoError) {
  auto server = serve();
  ASSERT_TRUE(server);
  // Senders dialled a while before their send, and one that never sends.
  std::vector<std::unique_ptr<ipc2::IpcClient>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(dial());
  for (std::size_t i = 0; i + 1 < clients.size(); ++i) {
    ASSERT_TRUE(clients[i]);
    ASSERT_TRUE(clients[i]->send(hand_off_text(*app::cmd_args_json(sample_args()))).has_value());
  }
  ASSERT_TRUE(received_->wait_count(clients.size() - 1));
  clients.clear();
  EXPECT_TRUE(log_.matching("ERROR]").empty()) << ::testing::PrintToString(log_.lines());
  EXPECT_TRUE(log_.matching("got no answer").empty());
}

TEST_F(HandoffTest, AHandOffBeforeTheHandlerIsRegisteredGoesToTheFirstHandler) {
  // The server listens before the process registers its handler; a sender that
  // got its answer in between must still have its command line run, once.
  app_->event_handlers = std::make_shared<app::EventHandlers>();
  auto server = serve();
  ASSERT_TRUE(server);
  app::CmdArgs early = sample_args();
  app::CmdArgs later = sample_args();
  later.ver = "3.2.0";
  for (const app::CmdArgs& args : {early, later}) {
    auto client = dial();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send(hand_off_text(*app::cmd_args_json(args))).has_value());
  }
  {
    std::lock_guard lock(app_->event_handlers->mutex);
    ASSERT_EQ(app_->event_handlers->pending.size(), 2u);  // answered means received
  }
  auto second = std::make_shared<Received>();
  app::register_event_handler(*app_->event_handlers, [r = received_](const app::CmdArgs& a) {
    std::lock_guard lock(r->mutex);
    r->args.push_back(a);
  });
  app::register_event_handler(*app_->event_handlers, [second](const app::CmdArgs& a) {
    std::lock_guard lock(second->mutex);
    second->args.push_back(a);
    second->changed.notify_all();
  });
  ASSERT_EQ(received_->count(), 2u);
  EXPECT_EQ(received_->args[0].ver, "3.1.0");
  EXPECT_EQ(received_->args[1].ver, "3.2.0");
  EXPECT_EQ(second->count(), 0u);  // the waiting ones went to the first handler only

  auto client = dial();
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->send(hand_off_text(*app::cmd_args_json(later))).has_value());
  EXPECT_TRUE(second->wait_count(1));
  EXPECT_EQ(received_->count(), 3u);
  std::lock_guard lock(app_->event_handlers->mutex);
  EXPECT_TRUE(app_->event_handlers->pending.empty());
}

TEST_F(HandoffTest, ASendReturnsOnceTheServerHasTheMessageOrAfterItsWait) {
  // A second instance ends right after its send, so the send must not return
  // while the message may still sit in NNG's queue. A stand-in server shows
  // when the message arrived and when it answers.
  const auto url = ipc2::local_url(ipc2::kServiceAddress);
  ASSERT_TRUE(url.has_value()) << url.error();
  nng_socket raw = NNG_SOCKET_INITIALIZER;
  ASSERT_EQ(nng_rep0_open(&raw), 0);
  ASSERT_EQ(nng_listen(raw, url->c_str(), nullptr, 0), 0);
  ASSERT_EQ(nng_socket_set_ms(raw, NNG_OPT_RECVTIMEO, 20000), 0);
  const std::string text = hand_off_text(*app::cmd_args_json(sample_args()));
  const auto send_in_thread = [&](std::atomic<bool>& returned) {
    return std::thread([&, client = dial()] {
      ASSERT_TRUE(client);
      EXPECT_TRUE(client->send(text).has_value());
      returned = true;
    });
  };

  std::atomic<bool> answered_send_returned = false;
  std::thread sender = send_in_thread(answered_send_returned);
  nng_msg* msg = nullptr;
  ASSERT_EQ(nng_recvmsg(raw, &msg, 0), 0);
  EXPECT_EQ(std::string(static_cast<const char*>(nng_msg_body(msg)), nng_msg_len(msg)), text);
  EXPECT_FALSE(answered_send_returned);  // it waits for the answer
  nng_msg_free(msg);
  nng_msg* answer = nullptr;
  ASSERT_EQ(nng_msg_alloc(&answer, 0), 0);
  ASSERT_EQ(nng_sendmsg(raw, answer, 0), 0);
  sender.join();
  EXPECT_TRUE(answered_send_returned);
  EXPECT_TRUE(log_.matching("got no answer").empty());

  // A server that never answers holds the send only for its wait (scaled
  // down here), and that is logged.
  utils::clock::set_time_scale(0.01);
  std::atomic<bool> unanswered_send_returned = false;
  sender = send_in_thread(unanswered_send_returned);
  ASSERT_EQ(nng_recvmsg(raw, &msg, 0), 0);
  nng_msg_free(msg);
  sender.join();
  utils::clock::set_time_scale(1.0);
  EXPECT_TRUE(unanswered_send_returned);
  EXPECT_EQ(log_.matching("ipc2 nng client got no answer to its hand-off within 50 ms").size(), 1u)
      << ::testing::PrintToString(log_.lines());
  nng_close(raw);
}

TEST_F(HandoffTest, TheServerAnswersEveryMessageOnceTakenIn) {
  auto server = serve();
  ASSERT_TRUE(server);
  for (const std::string& body :
       {hand_off_text(*app::cmd_args_json(sample_args())), std::string("not a hand-off")}) {
    nng_socket raw = NNG_SOCKET_INITIALIZER;
    ASSERT_EQ(nng_req0_open(&raw), 0);
    ASSERT_EQ(nng_dial(raw, ipc2::local_url(ipc2::kServiceAddress)->c_str(), nullptr, 0), 0);
    ASSERT_EQ(nng_socket_set_ms(raw, NNG_OPT_RECVTIMEO, 20000), 0);
    ASSERT_EQ(nng_send(raw, const_cast<char*>(body.data()), body.size(), 0), 0);
    nng_msg* answer = nullptr;
    ASSERT_EQ(nng_recvmsg(raw, &answer, 0), 0) << body;
    EXPECT_EQ(nng_msg_len(answer), 0u);
    nng_msg_free(answer);
    nng_close(raw);
  }
  EXPECT_EQ(received_->count(), 1u);  // the answer came after the hand-off was delivered
}

TEST_F(HandoffTest, OneListenerPerAddressAndTheFirstGoesOnServing) {
  auto first = serve();
  ASSERT_TRUE(first);
  for (int i = 0; i < 3; ++i) {
    auto later = ipc2::IpcServer::start(ipc2::kServiceAddress, app_);
    ASSERT_FALSE(later.has_value());
    EXPECT_FALSE(ipc2::create_ipc_server(ipc2::kServiceAddress, app_));
  }
  send_then_valid(hand_off_text(*app::cmd_args_json(sample_args())));
  EXPECT_TRUE(received_->wait_count(2));
}

TEST_F(HandoffTest, TheFolderAndTheSocketArePrivate) {
  {
    auto server = serve();
    ASSERT_TRUE(server);
    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // A folder that lets others in is refused by both sides, and left as it is.
  fs::permissions(folder(), fs::perms(0755));
  EXPECT_FALSE(ipc2::IpcServer::start(ipc2::kServiceAddress, app_).has_value());
  const auto client = ipc2::create_ipc_client(ipc2::kServiceAddress);
  ASSERT_FALSE(client.has_value());
  EXPECT_NE(client.error().find("is not private"), std::string::npos) << client.error();
  EXPECT_EQ(fs::status(folder()).permissions(), fs::perms(0755));
  // A state folder so deep that the socket path would not fit an address.
  EnvVarScope deep("PEXA_STANDIN_ROOT", (state_ / std::string(100, 'd')).string());
  const auto url = ipc2::local_url(ipc2::kServiceAddress);
  ASSERT_FALSE(url.has_value());
  EXPECT_NE(url.error().find("too long"), std::string::npos);
}

TEST_F(HandoffTest, TheStaleSocketOfAServerThatIsGoneIsReplaced) {
  // A socket left behind by a server that was killed: bound, never removed.
  ASSERT_TRUE(ipc2::local_url(ipc2::kServiceAddress).has_value());
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_path().c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  EXPECT_FALSE(ipc2::create_ipc_client(ipc2::kServiceAddress).has_value());
  auto server = serve();
  ASSERT_TRUE(server);
  send_then_valid(hand_off_text(*app::cmd_args_json(sample_args())));
}

TEST_F(HandoffTest, ASenderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching a child to another user needs root";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  auto server = serve();
  ASSERT_TRUE(server);
  // Let the other user reach the socket: the test opens what the server keeps closed.
  for (fs::path p = folder(); p != tmp_.root().parent_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(socket_path(), fs::perms(0666));

  Sandbox box;
  RunOptions options;
  options.program = HANDOFF_SENDER;
  options.run_as = std::make_pair(nobody->pw_uid, nobody->pw_gid);
  app::CmdArgs theirs = sample_args();
  theirs.ver = "from nobody";
  options.args = {"ipc://" + socket_path().string(), hand_off_text(*app::cmd_args_json(theirs))};
  {
    // Refused at connection, its send may never complete: the sender runs
    // until the refusal is logged, however long it takes to start, and is
    // killed then.
    StartedChild sender = box.start(options);
    ASSERT_TRUE(wait_until([&] {
      return !log_.matching("ipc2 nng server refused a hand-off from uid=").empty();
    })) << sender.err();
  }
  fs::permissions(folder(), fs::perms(0700));

  send_then_valid(hand_off_text(*app::cmd_args_json(sample_args())));
  {
    std::lock_guard lock(received_->mutex);
    for (const auto& a : received_->args) EXPECT_EQ(a, sample_args());
  }
  const auto refused = log_.matching("ipc2 nng server refused a hand-off from uid=");
  ASSERT_FALSE(refused.empty());
  for (const auto& line : refused)
    EXPECT_NE(line.find("uid=" + std::to_string(nobody->pw_uid)), std::string::npos) << line;
}

}  // namespace
}  // namespace tessel_vuder::testing

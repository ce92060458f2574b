/*
 * Plays the driver and the service in one process and checks the JSON messages that pass between
 * them over a socket. The driver must listen before the dispatcher starts; it then accepts, reads
 * the hello and sends a start message. From there the service main reports its status, each
 * control sent is answered by a result, and the dispatcher returns once the service reports that
 * it has stopped. The fixture's record, reached through a global pointer, carries what the service
 * saw back to the test.
 */
#include "pexa/win/service_control.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pexa/win/test_support/scoped_state_folder.h"
#include "pexa/win/wide_text.h"

namespace pexa::win {
namespace {

namespace fs = std::filesystem;
namespace peer = service_control_peer;
using nlohmann::json;

// One recv is parsed as one whole message of at most 65536 bytes. A timeout, an error and a closed
// connection all give an empty answer.
std::optional<json> Receive(int fd, int timeout_ms = 10000) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
  std::string buf(65536, '\0');
  const ssize_t got = ::recv(fd, buf.data(), buf.size(), 0);
  if (got <= 0) return std::nullopt;
  buf.resize(static_cast<std::size_t>(got));
  return json::parse(buf);
}

void Send(int fd, const json& message) {
  const std::string text = message.dump();
  // MSG_NOSIGNAL turns a closed peer into a failed check; otherwise SIGPIPE would end the whole
  // test program.
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// What the test's service main saw and did; it runs on the dispatcher's
// service thread.
struct ServiceRecord {
  std::mutex mutex;
  std::vector<std::string> args;
  std::vector<std::uint32_t> controls;  // as the handler got them
  // Keeps the service main running until the test has sent its controls.
  std::promise<void> may_stop;
  std::optional<WinError> register_error;
};
// A service main is handed only its arguments, so it finds the record here; the fixture sets the
// pointer before each test.
ServiceRecord* g_record = nullptr;

std::uint32_t Handler(std::uint32_t control, std::uint32_t, void*, void* context) {
  auto* record = static_cast<ServiceRecord*>(context);
  std::lock_guard lock(record->mutex);
  record->controls.push_back(control);
  // Pause gets a different answer, which shows that the handler's own return value reaches the
  // driver.
  return control == kServiceControlPause ? error::kCallNotImplemented : error::kSuccess;
}

void TestServiceMain(std::uint32_t argc, char16_t** argv) {
  ServiceRecord& record = *g_record;
  for (std::uint32_t i = 0; i < argc; ++i) record.args.push_back(ToUtf8Lenient(argv[i]));
  // The table spells the name in lower case, so registration must ignore case. The record is
  // passed as the context that Handler casts back.
  auto handle = RegisterServiceCtrlHandlerEx(u"AATEST", Handler, &record);
  if (!handle) {
    record.register_error = handle.error();
    return;
  }
  ServiceStatus running;
  running.current_state = kServiceRunning;
  running.controls_accepted = kServiceAcceptStop;
  EXPECT_TRUE(SetServiceStatus(*handle, running));
  record.may_stop.get_future().wait();
  // The default state is stopped, so nothing needs to be filled in.
  ServiceStatus stopped;
  EXPECT_TRUE(SetServiceStatus(*handle, stopped));
}

class ServiceControlTest : public ::testing::Test {
 protected:
  void SetUp() override { g_record = &record_; }
  void TearDown() override { g_record = nullptr; }

  test_support::ScopedStateFolder state_;
  ServiceRecord record_;
  const std::vector<ServiceTableEntry> table_ = {{u"aatest", TestServiceMain}};
};

TEST_F(ServiceControlTest, WithoutADriverOrWithADriverThatRefusesTheDispatcherFailsAtOnce) {
  auto alone = StartServiceCtrlDispatcher(table_);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error(), error::kFailedServiceControllerConnect);
  EXPECT_EQ(GetLastError(), error::kFailedServiceControllerConnect);

  auto listener = peer::Listen();
  ASSERT_TRUE(listener);
  // Runs on its own thread because the dispatcher call below blocks while it waits for the
  // driver's answer.
  std::thread refuser([fd = *listener] {
    auto accepted = peer::Accept(fd);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->pid, ::getpid());
    ::close(accepted->fd);  // not the process it started
  });
  auto refused = StartServiceCtrlDispatcher(table_);
  refuser.join();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), error::kFailedServiceControllerConnect);
  // A refused dispatcher must not have started the service main.
  EXPECT_TRUE(record_.args.empty());

  // Outside a dispatcher there is no service to register or report for.
  auto handle = RegisterServiceCtrlHandlerEx(u"aatest", Handler, nullptr);
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error(), error::kServiceDoesNotExist);
  EXPECT_EQ(SetServiceStatus(1, ServiceStatus{}).error(), error::kInvalidHandle);
  ::close(*listener);
}

TEST_F(ServiceControlTest, TheDriverStartsTheServiceAndItsControlsReachTheHandlerUntilItStops) {
  auto listener = peer::Listen();
  ASSERT_TRUE(listener);
  // The dispatcher blocks until the service has stopped, so it runs aside while the test acts as
  // the driver.
  auto dispatched =
      std::async(std::launch::async, [this] { return StartServiceCtrlDispatcher(table_); });

  auto accepted = peer::Accept(*listener);
  ASSERT_TRUE(accepted);
  const int fd = accepted->fd;
  auto hello = Receive(fd);
  ASSERT_TRUE(hello);
  EXPECT_EQ(*hello, json::parse(R"({"type":"hello","pid":)" + std::to_string(::getpid()) +
                                R"(,"services":["aatest"]})"));
  // The service name is not among the arguments sent, yet the service gets it as its first one.
  // The "ü" checks the way from UTF-8 to UTF-16 and back.
  Send(fd, {{"type", "start"}, {"service", "aatest"}, {"args", {"-x", "ü"}}});

  auto running = Receive(fd);
  ASSERT_TRUE(running);
  EXPECT_EQ(*running, json::parse(R"({"type":"status","service_type":16,"current_state":4,
      "controls_accepted":1,"win32_exit_code":0,"service_specific_exit_code":0,"check_point":0,
      "wait_hint":0})"));
  // The service fills args before it reports running, so they are complete once that status has
  // arrived.
  EXPECT_EQ(record_.args, (std::vector<std::string>{"aatest", "-x", "ü"}));

  struct Case {
    std::uint32_t control;
    std::uint32_t result;
  };
  // The id is the same each time, so the echoed control number tells the answers apart.
  for (const Case c : {Case{kServiceControlInterrogate, 0}, Case{kServiceControlPause, 120},
                       Case{kServiceControlStop, 0}}) {
    SCOPED_TRACE(c.control);
    Send(fd, {{"type", "control"}, {"id", 7}, {"control", c.control}, {"event_type", 0}});
    auto result = Receive(fd);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result,
              (json{{"type", "result"}, {"id", 7}, {"control", c.control}, {"result", c.result}}));
  }
  // The handler has answered the stop control, but that alone does not end the service; the
  // dispatcher must still be waiting.
  EXPECT_EQ(dispatched.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  record_.may_stop.set_value();
  auto stopped = Receive(fd);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->at("current_state"), kServiceStopped);
  ASSERT_TRUE(dispatched.get());
  EXPECT_EQ(record_.controls,
            (std::vector<std::uint32_t>{kServiceControlInterrogate, kServiceControlPause,
                                        kServiceControlStop}));
  EXPECT_FALSE(Receive(fd, 1000));  // the dispatcher has closed its end
  ::close(fd);
  ::close(*listener);
}

TEST_F(ServiceControlTest, TheControlSocketIsPrivateAndServesOneDriver) {
  auto first = peer::Listen();
  ASSERT_TRUE(first);
  auto second = peer::Listen();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), error::kBusy);
  auto path = peer::ControlSocketPath();
  ASSERT_TRUE(path);
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  // The mask removes the file type bits, leaving read and write for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::close(*first);

  // A folder that others may enter is refused, by the driver and the service.
  fs::permissions(path->parent_path(), fs::perms(0755));
  // The first listener is closed by now, so this refusal comes from the folder's permissions and
  // not from a busy socket.
  auto loose = peer::Listen();
  ASSERT_FALSE(loose);
  EXPECT_EQ(loose.error(), error::kAccessDenied);
  // The service reports the same refusal as a failed connection, not as denied access.
  EXPECT_EQ(StartServiceCtrlDispatcher(table_).error(), error::kFailedServiceControllerConnect);
}

}  // namespace
}  // namespace pexa::win

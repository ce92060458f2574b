#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "updater/ipc/ipc_message.h"

namespace tessel_vuder::app {
struct App;
}

// The hand-off through which a later process with the same action passes its
// command line to the first one: a reply socket that the first instance
// listens on and a request socket that a later one dials, both NNG over its
// ipc transport. The socket lives in a folder of the stand-in state folder that
// is ours alone (0700); the socket itself is 0600 and every received message's
// sender must be our uid or root. Each socket has a receiving thread of its
// own; closing the socket ends that thread.
namespace tessel_vuder::ipc2 {

inline constexpr std::string_view kServiceAddress = "ipc:///tessel/vuder_service";
inline constexpr std::string_view kSecondInstanceEvent = "app:second-instance";
// The server's answer to a hand-off that it refuses (an empty one takes it),
// and to an update hand-off that reaches an update process as it ends.
inline constexpr std::string_view kRefusedAnswer = "refused";
inline constexpr std::string_view kEndingAnswer = "ending";

// How long a client's send may take, from its start until the server says it
// has the message (scaled in the test build): NNG taking the message (at once
// while the server's connection stands) and the answer.
inline constexpr std::chrono::milliseconds kAcknowledgeWait{5000};

// What the server answered to one hand-off.
enum class HandOffAnswer {
  Taken,    // it has the message
  Refused,  // the process cannot serve the hand-off's action (an update)
  Ending,   // the process holds the update, but its run has ended: it takes no more
  None,     // no answer in time; the message may still arrive
};

// The NNG URL that a hand-off address ("ipc:///a/b") stands for on this
// machine: "ipc://" + the stand-in state folder + "/a/b". Creates the folder
// of the socket (mode 0700) and refuses one that is not ours or lets others
// in, and a path too long for a socket address.
std::expected<std::string, std::string> local_url(std::string_view address);

// An NNG error in the debug form of an optional error: "Some(<text>)".
std::string debug_error(const std::string& error);

// The first instance's listening socket and its receiving thread, which
// hands every message to `handle_server_msg` and then answers it with an
// empty one. Destroying it closes the socket and joins the
// thread.
class IpcServer {
 public:
  // Listens on `address` for `app`; the error text when it cannot (another
  // process serves the address, the folder is refused, NNG fails).
  static std::expected<std::unique_ptr<IpcServer>, std::string> start(
      std::string_view address, std::shared_ptr<app::App> app);
  ~IpcServer();
  IpcServer(const IpcServer&) = delete;
  IpcServer& operator=(const IpcServer&) = delete;

  struct State;

 private:
  explicit IpcServer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Starts serving `address` for `app` for the rest of the process; false when
// it could not listen.
bool create_ipc_server(std::string_view address, std::shared_ptr<app::App> app);

// A later instance's requesting socket, dialled synchronously, and its
// receiving thread, which counts the server's answers and drops their content. Destroying it closes
// the socket and joins the thread.
class IpcClient {
 public:
  ~IpcClient();
  IpcClient(const IpcClient&) = delete;
  IpcClient& operator=(const IpcClient&) = delete;

  // Sends `body` as one message and waits for the server's answer, which says
  // the message has arrived: without it a process that ends right after the
  // send can lose the message. The send and the answer have one bound
  // together (5 s, scaled): a send that NNG cannot take within it (the
  // server has gone since the dial) and a missing answer are each logged and
  // give None; the message may still arrive. The error text when NNG refused
  // the message otherwise.
  std::expected<HandOffAnswer, std::string> send(std::string_view body);

  struct State;

 private:
  friend std::expected<std::unique_ptr<IpcClient>, std::string> create_ipc_client(
      std::string_view address);
  explicit IpcClient(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Test build only, set before any socket is opened: a client's send calls
// `hold` between the dial and the send; the server calls `hold` for each
// message it has received, before it handles and answers it.
void set_send_hold(std::function<void()> hold);
void set_answer_hold(std::function<void()> hold);

// Dials `address`; the error text when nobody serves it or NNG fails.
std::expected<std::unique_ptr<IpcClient>, std::string> create_ipc_client(std::string_view address);

// Runs the App's second-instance handlers for a received hand-off (kept for
// the first handler when none is registered yet): drops another event name
// and data that is not a command line, each with one ERROR line. For an
// update hand-off nothing is run, and the answer says why, when the App's
// action is another (Refused) or its update run has decided its end
// (Ending); otherwise the answer is Taken.
HandOffAnswer handle_server_msg(app::App& app, const updater::ipc::IpcMessage& message);

}  // namespace tessel_vuder::ipc2

#pragma once

// Service control as a service process meets it: the dispatcher that runs the
// service main and hands controls to the registered handler, and the status
// reports. The Windows values stay: service types, states, accepted controls,
// control codes and result codes.
//
// A driver program plays the service control manager. It listens on a
// seqpacket socket "control" in the stand-in state folder's "services" folder
// (folder 0700 and ours, socket 0600), starts the service program and accepts
// that process alone. The dispatcher connects to it, checks that the driver
// runs as our uid (or root), says hello and gets the start arguments; a
// process that no driver started (none listens, or the driver refuses it)
// fails with kFailedServiceControllerConnect at once.
//
// Messages are one JSON object per packet:
//   service -> driver  {"type":"hello","pid":N,"services":["aatest"]}
//   driver -> service  {"type":"start","service":"aatest","args":["-x", ...]}
//   driver -> service  {"type":"control","id":N,"control":C,"event_type":E}
//   service -> driver  {"type":"result","id":N,"control":C,"result":R}
//                      (id 0: a Stop that SIGTERM delivered)
//   service -> driver  {"type":"status","service_type":16,"current_state":4,
//                       "controls_accepted":1,"win32_exit_code":0,
//                       "service_specific_exit_code":0,"check_point":0,
//                       "wait_hint":0}
//
// Threads: the dispatcher keeps the thread that calls it and runs the service
// main on a thread of its own. Controls, and SIGTERM as Stop, reach the handler
// on the dispatcher's thread, one at a time; a control that arrives before a
// handler is registered is answered kServiceCannotAcceptCtrl, a SIGTERM then is
// kept until one is. Once SERVICE_STOPPED has been reported the handler is
// never called again. The dispatcher returns when the service main has
// returned. Status reports may come from any thread.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pexa/win/last_error.h"

namespace pexa::win {

inline constexpr std::uint32_t kServiceWin32OwnProcess = 0x10;

// Current states.
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;

// Accepted controls.
inline constexpr std::uint32_t kServiceAcceptStop = 1;

// Control codes.
inline constexpr std::uint32_t kServiceControlStop = 1;
inline constexpr std::uint32_t kServiceControlPause = 2;
inline constexpr std::uint32_t kServiceControlContinue = 3;
inline constexpr std::uint32_t kServiceControlInterrogate = 4;
inline constexpr std::uint32_t kServiceControlShutdown = 5;

struct ServiceStatus {
  std::uint32_t service_type = kServiceWin32OwnProcess;
  std::uint32_t current_state = kServiceStopped;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_specific_exit_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint = 0;
};

// The service main: the start arguments, the service name first.
using ServiceMainFunction = void (*)(std::uint32_t argc, char16_t** argv);

// A control handler: answers a Windows result code (0 for handled).
using HandlerFunction = std::uint32_t (*)(std::uint32_t control, std::uint32_t event_type,
                                          void* event_data, void* context);

struct ServiceTableEntry {
  std::u16string name;
  ServiceMainFunction main = nullptr;
};

// Names a registered service in its status reports.
using ServiceStatusHandle = std::uintptr_t;

// Connects to the driver, runs the service main of the entry that it starts
// and delivers controls until the service main has returned. Sets the last
// error.
std::expected<void, WinError> StartServiceCtrlDispatcher(
    const std::vector<ServiceTableEntry>& table);

// Registers the control handler of the started service `name` (compared
// without regard to case); kServiceDoesNotExist when no dispatcher runs it.
std::expected<ServiceStatusHandle, WinError> RegisterServiceCtrlHandlerEx(std::u16string_view name,
                                                                          HandlerFunction handler,
                                                                          void* context);

// Reports a status to the driver; kInvalidHandle for an unknown handle,
// kBrokenPipe when the driver has gone.
std::expected<void, WinError> SetServiceStatus(ServiceStatusHandle handle,
                                               const ServiceStatus& status);

// The driver's side of the control socket.
namespace service_control_peer {

// The control socket's path; creates the "services" folder.
std::expected<std::filesystem::path, WinError> ControlSocketPath();

// Listens on the control socket: the listening descriptor (blocking), or
// kBusy when another driver listens there already.
std::expected<int, WinError> Listen();

struct Peer {
  int fd = -1;
  pid_t pid = 0;
};

// Takes one connecting process; kAccessDenied for a peer of another uid
// (closed at once).
std::expected<Peer, WinError> Accept(int listen_fd);

}  // namespace service_control_peer

}  // namespace pexa::win

// vuder_peer: plays the desktop client and its installer package towards
// tessel_vuder.
//
//   vuder_peer client STEP...      the client on the pipe (below)
//   vuder_peer app [STEP...]       the client's process (as when it runs under
//                                  the name "PexaCloudDrive.exe")
//   vuder_peer idle SECONDS        a process that only lives SECONDS seconds
//   <any name> ... /VERYSILENT ... the installer package
//
// Client steps run in order:
//   connect           connect to "\\.\pipe\pexa\update" of the state folder
//                     (PEXA_STANDIN_ROOT), retrying for up to 10 s
//   send TEXT         one message of TEXT followed by the client terminator "\n"
//                     (backslash, n)
//   raw TEXT          one message of TEXT as it is
//   pair A B          one message holding A and B, each followed by "\n"
//   read MS           prints every line received within MS milliseconds
//   read-until TEXT MS
//                     prints the lines received until one holds TEXT; after
//                     MS milliseconds without it the program ends with
//                     status 2
//   stop-reading      shuts the reading side: later writes of the service
//                     find the pipe broken
//   sleep MS          waits without reading
//   hold MS           waits without reading until the service has written
//                     something (30 s at most), then MS milliseconds more
//   wait-for PATH MS  waits without reading until the file PATH exists; after
//                     MS milliseconds without it the program ends with status 2
//   close             closes the connection
//   reconnect         closes the connection and connects again (to the same
//                     or a restarted service), retrying for up to 10 s
// Every received line is printed as "recv: <line>"; failures go to standard
// error and end the program with status 1.
//
// App mode: a program named "PexaCloudDrive.exe" runs in it whatever its
// arguments (client steps follow a first argument "app"). It appends {"argv0", "args"} as one JSON
// line to "vuder_peer_app_argv.jsonl" in the state folder, reads "vuder_peer_app.json" there when
// present ({"mutex": "owned" | "open" | "none", "seconds": N}), holds
// "Global\PexaCloudDriveAppMutex" as asked, prints "app ready", runs the client steps given after
// "app" (if any), and quits after N seconds (default 60) or on SIGTERM, releasing the mutex.
//
// Installer mode: appends its arguments the same way to
// "vuder_peer_installer_argv.jsonl", writes the file named by "/LOG=", and
// follows "vuder_peer_installer.json" in the state folder (every key optional):
//   {"states": [{"name": "start", "delay_ms": 0}, ...],  mutexes
//        "Global\PexaCloudDriveSetupMutex-<name>" created in order and held
//    "hold_ms": N,                then holds them N ms before going on
//    "wait_client_gone": true,    waits until no "PexaCloudDrive.exe" runs
//    "tmp_seconds": N,            starts a copy of itself named like the
//                                 package with the extension "tmp", living N s
//    "uninstall": {"version": "2.0.0", "app_path": "...", "appch": "..."},
//                                 the uninstall entry, under HKLM with
//                                 "/ALLUSERS", else HKCU
//    "exit_code": 0,              then exits with it
//    "hang": false}               or sleeps until killed
// Without a script it exits with 0 at once.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pexa/win/named_mutex.h"
#include "pexa/win/named_pipe.h"
#include "pexa/win/process.h"
#include "pexa/win/registry.h"
#include "pexa/win/state_folder.h"
#include "pexa/win/wide_text.h"

namespace {

constexpr std::string_view kPipeName = "\\\\.\\pipe\\pexa\\update";

int fail(const std::string& what) {
  std::fprintf(stderr, "vuder_peer: %s\n", what.c_str());
  return 1;
}

bool connect_with_retry(int& fd) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (auto got = pexa::win::ConnectNamedPipe(kPipeName)) {
      fd = *got;
      std::printf("connected\n");
      std::fflush(stdout);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Prints the lines received within `ms` milliseconds; with `until`, stops
// after the first line that holds it. True when `until` was seen.
bool read_for(int fd, pexa::win::PipeMessageReader& reader, int ms, const std::string& until = {}) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // One message whole, however long.
    auto message = pexa::win::ReadPipeMessage(fd, reader, end);
    if (!message) {
      if (message.error() == ETIMEDOUT) return false;
      std::printf("closed\n");
      std::fflush(stdout);
      return false;
    }
    std::string text = std::move(*message);
    if (text.ends_with('\n')) text.pop_back();
    std::printf("recv: %s\n", text.c_str());
    std::fflush(stdout);
    if (!until.empty() && text.find(until) != std::string::npos) return true;
  }
}

int milliseconds(const std::string& text) {
  return std::atoi(text.c_str());
}

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kClientImageName = "PexaCloudDrive.exe";
constexpr std::string_view kAppMutex = "Global\\PexaCloudDriveAppMutex";
constexpr std::string_view kSetupMutexPrefix = "Global\\PexaCloudDriveSetupMutex-";
constexpr std::u16string_view kUninstallKey =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    u"{7c3e91d0-5a6f-4e12-9b8d-2f0a6c4e1b57}_is1";

std::atomic<bool> g_terminated{false};

void sleep_ms(long ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::optional<fs::path> state_file(std::string_view name) {
  auto root = pexa::win::StandinRoot();
  if (!root) return std::nullopt;
  return *root / name;
}

std::optional<json> read_script(std::string_view name) {
  auto path = state_file(name);
  if (!path) return std::nullopt;
  std::ifstream in(*path);
  if (!in) return std::nullopt;
  return json::parse(in, nullptr, false);
}

// Appends one JSON line {"argv0", "args"} to the state folder's `name`.
void record_argv(std::string_view name, const std::string& argv0,
                 const std::vector<std::string>& args) {
  if (auto path = state_file(name)) {
    std::ofstream(*path, std::ios::app) << json{{"argv0", argv0}, {"args", args}}.dump() << "\n";
  }
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int run_client(const std::vector<std::string>& args, std::size_t first) {
  int fd = -1;
  pexa::win::PipeMessageReader reader;
  for (std::size_t i = first; i < args.size(); ++i) {
    const std::string& step = args[i];
    auto operand = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (step == "connect") {
      if (!connect_with_retry(fd)) return fail("no pipe to connect to");
    } else if (step == "reconnect") {
      if (fd >= 0) ::close(fd);
      fd = -1;
      reader.Reset();
      if (!connect_with_retry(fd)) return fail("no pipe to connect to");
    } else if (step == "send" || step == "raw" || step == "pair") {
      std::string text = operand();
      if (step != "raw") text += "\\n";
      if (step == "pair") text += operand() + "\\n";
      if (fd < 0 || !pexa::win::WritePipeMessage(fd, text)) return fail("write failed");
    } else if (step == "read") {
      const int ms = milliseconds(operand());
      if (fd >= 0) read_for(fd, reader, ms);
    } else if (step == "read-until") {
      const std::string until = operand();
      const int ms = milliseconds(operand());
      if (fd < 0 || !read_for(fd, reader, ms, until)) {
        std::fprintf(stderr, "vuder_peer: no line with %s\n", until.c_str());
        return 2;
      }
    } else if (step == "stop-reading") {
      if (fd >= 0) ::shutdown(fd, SHUT_RD);
    } else if (step == "wait-for") {
      const std::string path = operand();
      const auto end =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds(operand()));
      while (::access(path.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() > end) {
          std::fprintf(stderr, "vuder_peer: no file %s\n", path.c_str());
          return 2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    } else if (step == "hold") {
      const int ms = milliseconds(operand());
      pollfd p{fd, POLLIN, 0};
      if (fd >= 0) (void)::poll(&p, 1, 30000);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    } else if (step == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds(operand())));
    } else if (step == "close") {
      if (fd >= 0) ::close(fd);
      fd = -1;
    } else {
      return fail("unknown step " + step);
    }
  }
  if (fd >= 0) ::close(fd);
  return 0;
}

bool client_runs() {
  auto all = pexa::win::SnapshotProcesses();
  if (!all) return false;
  for (const auto& entry : *all) {
    if (entry.image_name == kClientImageName) return true;
  }
  return false;
}

int run_app(const std::string& argv0, const std::vector<std::string>& args,
            std::size_t client_steps) {
  record_argv("vuder_peer_app_argv.jsonl", argv0, args);
  const json script = read_script("vuder_peer_app.json").value_or(json::object());
  const std::string mutex_mode = script.value("mutex", "none");
  std::optional<pexa::win::NamedMutex> mutex;
  if (mutex_mode != "none") {
    auto created = pexa::win::NamedMutex::Create(kAppMutex);
    if (!created) return fail("cannot create the app mutex");
    mutex = std::move(*created);
    if (mutex_mode == "owned" && mutex->TryAcquire() != pexa::win::WaitResult::kObject0) {
      return fail("cannot own the app mutex");
    }
  }
  ::signal(SIGTERM, [](int) { g_terminated = true; });
  if (auto ready = state_file("vuder_peer_app_ready"))
    std::ofstream(*ready, std::ios::app) << "ready\n";
  say("app ready");
  if (client_steps < args.size()) {
    if (int failed = run_client(args, client_steps)) return failed;
  }
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::seconds(script.value("seconds", 60));
  while (!g_terminated && std::chrono::steady_clock::now() < end) sleep_ms(10);
  if (mutex && mutex_mode == "owned") (void)mutex->Release();
  say("app quits");
  return 0;
}

std::string arg_value(const std::vector<std::string>& args, std::string_view prefix) {
  for (const auto& arg : args) {
    if (arg.starts_with(prefix)) return arg.substr(prefix.size());
  }
  return {};
}

bool has_arg(const std::vector<std::string>& args, std::string_view wanted) {
  for (const auto& arg : args) {
    if (arg == wanted) return true;
  }
  return false;
}

void write_uninstall_entry(const json& entry, bool all_users) {
  const auto root = all_users ? pexa::win::RegRoot::LocalMachine : pexa::win::RegRoot::CurrentUser;
  auto key = pexa::win::RegKey::Create(root, kUninstallKey);
  if (!key) return;
  const std::string app_path = entry.value("app_path", std::string());
  key->SetString(u"Inno Setup: App Path", pexa::win::ToUtf16Lenient(app_path));
  key->SetString(u"DisplayVersion",
                 pexa::win::ToUtf16Lenient(entry.value("version", std::string())));
  key->SetString(u"UninstallString",
                 pexa::win::ToUtf16Lenient("\"" + app_path + "\\unins000.exe\""));
  key->SetString(u"Appch", pexa::win::ToUtf16Lenient(entry.value("appch", std::string())));
}

int run_installer(const std::string& argv0, const std::vector<std::string>& args) {
  record_argv("vuder_peer_installer_argv.jsonl", argv0, args);
  const std::string log_path = arg_value(args, "/LOG=");
  if (!log_path.empty()) std::ofstream(log_path, std::ios::app) << "installer started\n";
  const json script = read_script("vuder_peer_installer.json").value_or(json::object());

  std::vector<pexa::win::NamedMutex> held;
  for (const auto& state : script.value("states", json::array())) {
    sleep_ms(state.value("delay_ms", 0));
    auto mutex = pexa::win::NamedMutex::Create(std::string(kSetupMutexPrefix) +
                                               state.value("name", std::string()));
    if (mutex) held.push_back(std::move(*mutex));
    say("state " + state.value("name", std::string()));
  }
  sleep_ms(script.value("hold_ms", 0));
  if (script.value("wait_client_gone", false)) {
    while (client_runs()) sleep_ms(20);
  }
  std::optional<pexa::win::ChildProcess> tmp;
  if (script.contains("tmp_seconds")) {
    const fs::path copy =
        fs::temp_directory_path() / fs::path(argv0).filename().replace_extension("tmp");
    std::error_code ec;
    fs::copy_file("/proc/self/exe", copy, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
      auto started = pexa::win::ChildProcess::Spawn(
          copy, {"idle", std::to_string(script["tmp_seconds"].get<int>())});
      if (started) tmp.emplace(std::move(*started));
    }
  }
  if (script.contains("uninstall"))
    write_uninstall_entry(script["uninstall"], has_arg(args, "/ALLUSERS"));
  if (!log_path.empty()) std::ofstream(log_path, std::ios::app) << "installer ends\n";
  if (script.value("hang", false)) {
    for (;;) ::pause();
  }
  return script.value("exit_code", 0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string argv0 = argc > 0 ? argv[0] : "";
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (has_arg(args, "/VERYSILENT")) return run_installer(argv0, args);
  const bool app_steps = !args.empty() && args[0] == "app";
  if (fs::path(argv0).filename() == kClientImageName)
    return run_app(argv0, args, app_steps ? 1 : args.size());
  if (app_steps) return run_app(argv0, args, 1);
  if (args.size() == 2 && args[0] == "idle") {
    sleep_ms(1000L * std::atol(args[1].c_str()));
    return 0;
  }
  if (!args.empty() && args[0] == "client") return run_client(args, 1);
  return fail("usage: vuder_peer client STEP... | app [STEP...] | idle SECONDS");
}

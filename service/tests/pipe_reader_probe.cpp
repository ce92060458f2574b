// The pipe server's reader started with little address space left, in a
// process of its own:
//   pipe_reader_probe MARGIN_KIB
// Creates the server of the update pipe, leaves MARGIN_KIB of address space
// beyond what the process holds, starts the reader, and prints "went on" once
// the reader has reported that it cannot run. Log lines go to standard error.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "updater/ipc/ipc_message.h"
#include "updater/ipc/pipe_server.h"
#include "utils/log.h"

namespace {

// The process's address space in KiB (VmSize); 0 when it cannot be read.
unsigned long long vm_size_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10);
  }
  return 0;
}

asio::awaitable<void> ignore(std::string) {
  co_return;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessel_vuder;
  if (argc < 2) {
    std::fprintf(stderr, "usage: pipe_reader_probe MARGIN_KIB\n");
    return 2;
  }
  static std::atomic<bool> reported{false};
  utils::log::internal::install(utils::log::internal::make_line_sink([](std::string_view line) {
                                  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()),
                                               line.data());
                                  if (line.find("the pipe has no reader") != std::string_view::npos)
                                    reported = true;
                                }),
                                utils::log::Level::Debug, true);
  auto server = updater::ipc::PipeServer::create(updater::ipc::kPipeName);
  if (!server->has_pipe()) return 3;
  const unsigned long long used = vm_size_kib();
  if (used == 0) return 4;
  const rlimit limit{static_cast<rlim_t>((used + std::strtoull(argv[1], nullptr, 10)) * 1024),
                     RLIM_INFINITY};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) return 5;
  updater::ipc::PipeServer::listen(server, ignore);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!reported && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::printf("%s\n", reported ? "went on" : "no report");
  std::fflush(nullptr);
  std::_Exit(reported ? 0 : 6);
}

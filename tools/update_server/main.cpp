// The local update server as a program, for manual runs of the update service:
//   update_server --root DIR [--tls CA_DIR] [--plans FILE] [--port N]
// Serves DIR on 127.0.0.1 (HTTPS with a new test CA made in CA_DIR when --tls
// is given; point the service's CA bundle at CA_DIR/ca.pem), with the per-path
// plans of FILE ({"/path": {plan}, ...}), until interrupted.
#include <csignal>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "update_server.h"

namespace {

int usage() {
  std::cerr << "usage: update_server --root DIR [--tls CA_DIR] [--plans FILE] [--port N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, tls_dir, plans_file;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--root")
      root = argv[++i];
    else if (arg == "--tls")
      tls_dir = argv[++i];
    else if (arg == "--plans")
      plans_file = argv[++i];
    else if (arg == "--port")
      port = std::stoi(argv[++i]);
    else
      return usage();
  }
  if (root.empty()) return usage();

  std::optional<update_server::TlsFiles> tls;
  if (!tls_dir.empty()) {
    auto ca = update_server::make_test_ca(tls_dir);
    if (!ca) {
      std::cerr << ca.error() << "\n";
      return 1;
    }
    tls = ca->server;
    std::cout << "test CA: " << ca->ca_cert.string() << "\n";
  }
  update_server::UpdateServer server(root, tls);
  if (!plans_file.empty()) {
    std::ifstream in(plans_file);
    const auto plans = nlohmann::json::parse(in, nullptr, false);
    if (!plans.is_object()) {
      std::cerr << "plans: not a JSON object\n";
      return 1;
    }
    for (const auto& [path, value] : plans.items()) {
      auto plan = update_server::plan_from_json(value);
      if (!plan) {
        std::cerr << "plan for " << path << ": " << plan.error() << "\n";
        return 1;
      }
      server.set_plan(path, *plan);
    }
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  if (auto started = server.start(static_cast<std::uint16_t>(port)); !started) {
    std::cerr << started.error() << "\n";
    return 1;
  }
  std::cout << "listening on " << server.url("/") << std::endl;
  int sig = 0;
  sigwait(&signals, &sig);
  server.stop();
  for (const auto& r : server.requests()) std::cout << r.method << " " << r.target << "\n";
  return 0;
}

// fake_cloud: the local cloud-drive service for the demo and the scenarios.
//   fake_cloud [--fixtures DIR] [--routes FILE]... [--log FILE]
// Each --routes file is laid over the fixtures' routes (its body files are
// read from its own folder).
// Prints "port <n>" and serves until interrupted.
#include <csignal>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_cloud/fake_cloud.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) {
  g_stop = 1;
}
}  // namespace

int main(int argc, char** argv) {
  fake_cloud::Options options;
  std::vector<std::filesystem::path> routes;
#ifdef FAKE_CLOUD_FIXTURES
  options.fixtureDir = FAKE_CLOUD_FIXTURES;
#endif
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--fixtures" && i + 1 < argc) {
      options.fixtureDir = argv[++i];
    } else if (arg == "--routes" && i + 1 < argc) {
      routes.emplace_back(argv[++i]);
    } else if (arg == "--log" && i + 1 < argc) {
      options.logFile = argv[++i];
    } else {
      std::cerr << "usage: fake_cloud [--fixtures DIR] [--routes FILE]... [--log FILE]\n";
      return 2;
    }
  }
  try {
    fake_cloud::FakeCloud cloud(options);
    for (const auto& file : routes) cloud.loadRoutes(file, file.parent_path());
    std::cout << "port " << cloud.port() << std::endl;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!g_stop) pause();
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
  return 0;
}

// fake_cloud: the local cloud-drive service for the demo.
//   fake_cloud [--fixtures DIR] [--log FILE]
// Prints "port <n>" and serves until interrupted.
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

#include "fake_cloud/fake_cloud.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) {
  g_stop = 1;
}
}  // namespace

int main(int argc, char** argv) {
  fake_cloud::Options options;
#ifdef FAKE_CLOUD_FIXTURES
  options.fixtureDir = FAKE_CLOUD_FIXTURES;
#endif
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--fixtures" && i + 1 < argc) {
      options.fixtureDir = argv[++i];
    } else if (arg == "--log" && i + 1 < argc) {
      options.logFile = argv[++i];
    } else {
      std::cerr << "usage: fake_cloud [--fixtures DIR] [--log FILE]\n";
      return 2;
    }
  }
  try {
    fake_cloud::FakeCloud cloud(options);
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

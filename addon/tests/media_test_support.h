#pragma once

// Shared by the native media tests: a private state folder with the SDK
// stand-in's call log, SDK folders made from the built stand-in libraries, and
// the SDK loaded once per test program.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "media/caspen_sdk.h"

namespace mardel::testing {

namespace fs = std::filesystem;

inline constexpr const char* kLibraries[] = {"libcaspenffmpeg.so", "libplacebo-291.so",
                                             "libbriskplayer.so"};

// A private state folder with a call log, and SDK folders made from the built
// stand-in libraries. Lives for the test program.
struct Sandbox {
  fs::path root;
  Sandbox() {
    char pattern[] = "/tmp/caspen-sdk-test-XXXXXX";
    root = mkdtemp(pattern);
    setenv("PEXA_STANDIN_ROOT", (root / "state").c_str(), 1);
    fs::create_directories(root / "state" / "media_sdk");
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // A folder holding the libraries whose names `keep` accepts.
  fs::path SdkFolder(const std::string& name, const std::function<bool(const char*)>& keep) {
    fs::path folder = root / name;
    fs::create_directories(folder);
    for (const char* lib : kLibraries) {
      if (keep(lib)) fs::copy_file(fs::path(MEDIA_SDK_DIR) / lib, folder / lib);
    }
    return folder;
  }
  std::vector<nlohmann::json> Calls() const {
    std::vector<nlohmann::json> calls;
    std::ifstream in(root / "state" / "media_sdk" / "calls.jsonl");
    for (std::string line; std::getline(in, line);) calls.push_back(nlohmann::json::parse(line));
    return calls;
  }
  void ClearCalls() const { fs::remove(root / "state" / "media_sdk" / "calls.jsonl"); }
};

inline Sandbox& TheSandbox() {
  static Sandbox sandbox;
  return sandbox;
}

inline void EnsureLoaded() {
  static const fs::path folder = TheSandbox().SdkFolder("loaded", [](const char*) { return true; });
  ASSERT_TRUE(LoadSdk(folder.string()));
}

}  // namespace mardel::testing

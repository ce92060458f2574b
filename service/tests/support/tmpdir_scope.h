#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "env_scope.h"

// Points TMPDIR of the test process at a fresh folder while it lives, and
// removes the folder afterwards. Test thread only.
namespace tessel_vuder::testing {

class TmpdirScope {
 public:
  TmpdirScope() : root_(make_root()), tmpdir_("TMPDIR", root_.string()) {}
  ~TmpdirScope() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TmpdirScope(const TmpdirScope&) = delete;
  TmpdirScope& operator=(const TmpdirScope&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Points TMPDIR somewhere else (inside root(), so it is cleaned up too).
  void set(const std::filesystem::path& dir) const { tmpdir_.set(dir.string()); }

 private:
  static std::filesystem::path make_root() {
    char pattern[] = "/tmp/tvu-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    return pattern;
  }

  std::filesystem::path root_;
  EnvVarScope tmpdir_;
};

}  // namespace tessel_vuder::testing

#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

// Points TMPDIR of the test process at a fresh folder while it lives, and
// removes the folder afterwards. Test thread only.
namespace tessel_vuder::testing {

class TmpdirScope {
 public:
  TmpdirScope() {
    char pattern[] = "/tmp/tvu-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    set(root_);
  }
  ~TmpdirScope() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TmpdirScope(const TmpdirScope&) = delete;
  TmpdirScope& operator=(const TmpdirScope&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Points TMPDIR somewhere else (inside root(), so it is cleaned up too).
  void set(const std::filesystem::path& dir) const { ::setenv("TMPDIR", dir.c_str(), 1); }

 private:
  std::filesystem::path root_;
  std::optional<std::string> old_;
};

}  // namespace tessel_vuder::testing

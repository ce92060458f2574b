#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

// Sets an environment variable of the test process while it lives and puts the
// previous state back afterwards. Test thread only.
namespace tessel_vuder::testing {

class EnvVarScope {
 public:
  EnvVarScope(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~EnvVarScope() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  EnvVarScope(const EnvVarScope&) = delete;
  EnvVarScope& operator=(const EnvVarScope&) = delete;

  void set(const std::string& value) const { ::setenv(name_.c_str(), value.c_str(), 1); }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tessel_vuder::testing

#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "installed.h"
#include "vorna_video_paly/trelk/process_runner.h"

namespace app_test {

// Answers each program with a scripted output (nothing: the command cannot be
// run) and records every call, in order.
class FakeProcessRunner final : public vorna::ProcessRunner {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> arguments;
  };

  QCoro::Task<std::optional<std::string>> run(std::string program,
                                              std::vector<std::string> arguments) const override;

  std::map<std::string, std::optional<std::string>> outputs;
  mutable std::vector<Call> calls;
};

using ProcessRunnerScope = Installed<FakeProcessRunner, &vorna::ProcessRunner::setInstance>;

}  // namespace app_test

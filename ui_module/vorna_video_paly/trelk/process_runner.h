#pragma once

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorna {

// Runs a system command and gives its standard output, for the macOS-only
// memory sample. UI event loop; the run is awaited on the loop.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // The command's output text; nothing when it cannot be started or does not
  // finish normally.
  virtual QCoro::Task<std::optional<std::string>> run(std::string program,
                                                      std::vector<std::string> arguments) const;

  static const ProcessRunner& instance();
  // nullptr restores the built-in runner.
  static void setInstance(std::shared_ptr<const ProcessRunner> runner);
};

}  // namespace vorna

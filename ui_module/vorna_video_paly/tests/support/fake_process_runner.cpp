/*
 * Records the call before the lookup, so a program without a scripted output still shows in calls.
 */
#include "fake_process_runner.h"

namespace app_test {

QCoro::Task<std::optional<std::string>> FakeProcessRunner::run(
    std::string program, std::vector<std::string> arguments) const {
  calls.push_back({program, arguments});
  auto found = outputs.find(program);
  co_return found == outputs.end() ? std::nullopt : found->second;
}

}  // namespace app_test

#pragma once

// Cancellation of kit operations: a std::stop_source requests it, the operation
// takes a std::stop_token, and a std::stop_callback withdraws the operation. All
// three are thread-safe. A cancelled operation throws OperationCancelled into the
// awaiting coroutine, exactly once.

#include <exception>
#include <stop_token>

namespace mardel::kit {

class OperationCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "operation cancelled"; }
};

}  // namespace mardel::kit

#pragma once

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "vorna_video_paly/utils/dio_client.h"
#include "vorna_video_paly/utils/json_value.h"

namespace vorna {

// A call that failed: the request error of the request layer, after its
// retries. A failed request that the server answered with an error status
// carries that answer; every other failure (no answer, a time-out, a cancel,
// an unreadable answer) does not.
struct CallError {
  dio::DioException error;

  // The server answered with an error status.
  bool hasAnswer() const;
  // The error answer's body when it is a JSON object.
  std::optional<JsonMap> answerBody() const;
  // The error answer's "code"; none without a body object or without the key.
  std::optional<std::int64_t> answerCode() const;
  // The error answer's "msg" ("" when there is none).
  std::string answerMsg() const;
  // The request error's text, as the logs show a failure.
  std::string describe() const;
  // The readable type name of the request error, as failure records name it.
  static std::string typeName();
};

// The outcome of a call that can fail: its value, or how it failed. A fault
// (a broken invariant, a value of the wrong type) is no outcome: it is
// raised.
template <class T>
using CallResult = std::expected<T, CallError>;

// The awaiter of a task compares the awaited coroutine's handle with nullptr.
// Through the task's promise type that comparison also finds the comparison
// operators of std::expected, which g++ 12 cannot resolve for a value
// constructible from nullptr (a shared_ptr, a JSON value). This exact match,
// found the same way, answers first.
template <class Promise>
constexpr bool operator==(std::coroutine_handle<Promise> handle, std::nullptr_t) noexcept {
  return handle.address() == nullptr;
}

}  // namespace vorna

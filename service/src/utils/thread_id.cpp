/*
 * Numbers threads from an atomic counter that starts at 1, drawn once per thread and kept in
 * thread-local storage.
 */
#include "utils/thread_id.h"

#include <fmt/format.h>

#include <atomic>

namespace tessel_vuder::utils {

std::uint64_t thread_number() {
  static std::atomic<std::uint64_t> next{1};
  thread_local const std::uint64_t mine = next.fetch_add(1);
  return mine;
}

std::string thread_id_text() {
  return fmt::format("ThreadId({})", thread_number());
}

}  // namespace tessel_vuder::utils

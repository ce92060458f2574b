/*
 * Writes text straight to the standard output and error descriptors; a mutex keeps one thread's
 * standard output text from mixing with another's, while standard error takes no lock.
 */
#include "utils/console.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace tessel_vuder::utils::console {
namespace {

std::mutex& out_mutex() {
  static std::mutex m;
  return m;
}

// A failed console write loses the text; the program goes on.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // write may take only part of the text, so the rest goes round again.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void print_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line += '\n';
  print_raw(line);
}

void print_raw(std::string_view text) {
  std::lock_guard lock(out_mutex());
  write_all(STDOUT_FILENO, text);
}

void print_err(std::string_view text) {
  write_all(STDERR_FILENO, text);
}

}  // namespace tessel_vuder::utils::console

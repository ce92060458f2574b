/*
 * Both streams go through one helper and share one mutex, so lines from different threads never
 * interleave.
 */
#include "util/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace mardel {

namespace {

std::mutex& ConsoleMutex() {
  static std::mutex mutex;
  return mutex;
}

void WriteLine(std::FILE* stream, std::string_view line) {
  // The line end is appended first so that one fwrite carries both.
  std::string text(line);
  text.push_back('\n');
  std::lock_guard lock(ConsoleMutex());
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void WriteOut(std::string_view line) { WriteLine(stdout, line); }
void WriteErr(std::string_view line) { WriteLine(stderr, line); }

}  // namespace mardel

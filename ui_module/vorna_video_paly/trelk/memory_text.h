#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::memory_text {

// The three memory texts of a `top` sample, each "" when not found.
struct MemoryTexts {
  std::string used;     // physical memory in use, e.g. "15G"
  std::string free;     // unused physical memory, e.g. "812M"
  std::string process;  // the process's own memory (MEM column), e.g. "150M+"

  bool operator==(const MemoryTexts&) const = default;
};

// Reads the PhysMem line (with or without the "compressor" part) and the
// eighth field of the last non-empty line (the process's row).
MemoryTexts extract(std::string_view topOutput);

// Megabytes of a memory text: the first run of digits when the text's last
// run of letters or digits is "M", times 1024 when it is "G"; else nothing.
std::optional<std::int64_t> toMegabytes(std::string_view text);

}  // namespace vorna::memory_text

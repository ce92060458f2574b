#pragma once

// Console lines of mardel. Each call writes one line, ended by a line end and
// flushed, as UTF-8 on the narrow stream (lines meant for the wide stream go
// there too: mixing a stream's orientation loses lines). Any thread.

#include <string_view>

namespace mardel {

void WriteOut(std::string_view line);
void WriteErr(std::string_view line);

}  // namespace mardel

#pragma once

#include <cstdint>
#include <string>

// Thread identifiers as the program shows them: a per-process number given to a
// thread on its first use. `main` takes the first one, so the main thread is 1.
namespace tessel_vuder::utils {

std::uint64_t thread_number();

// "ThreadId(" + thread_number() + ")".
std::string thread_id_text();

}  // namespace tessel_vuder::utils

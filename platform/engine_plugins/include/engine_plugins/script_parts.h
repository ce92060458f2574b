#pragma once

// The parts of a script form (script_form.h) that hold no JSON, for the
// stand-ins' headers that keep them: the form itself and its reader are for
// the sources that read a script.

#include <cstdint>
#include <string>

namespace engine_plugins::script {

// The error a method answers with instead of its answer.
struct Failure {
  std::string code;
  std::string message;
};

struct Color {
  std::uint8_t r = 0, g = 0, b = 0;
};

}  // namespace engine_plugins::script

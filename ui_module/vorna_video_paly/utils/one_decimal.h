#pragma once

#include <string>

namespace vorna {

// Rounds a value to one decimal the way people read it: its shortest decimal
// text is rounded half up at the first decimal, digit by digit, so 1.25
// gives 1.3 and 55.55 gives 55.6 although neither is exact in binary.
// Not-a-number and infinities come back unchanged.
double roundToOneDecimal(double value);

// The rounded value with exactly one decimal ("1.3", "2.0").
std::string oneDecimalText(double value);

}  // namespace vorna

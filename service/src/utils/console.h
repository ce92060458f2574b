#pragma once

#include <string_view>

// The program's console output. Every line printed on standard output (progress
// lines and log records alike) goes through `print_line`, which writes it whole,
// so the console shows lines in the order they happened. Any thread.
namespace tessel_vuder::utils::console {

// Writes `text` and a line feed to standard output as one line.
void print_line(std::string_view text);

// Writes `text` to standard output as it is.
void print_raw(std::string_view text);

// Writes `text` to standard error as it is.
void print_err(std::string_view text);

}  // namespace tessel_vuder::utils::console

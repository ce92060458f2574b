#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Tracking events to the tracking collector: fire-and-forget, their outcome is
// never read. Any thread.
namespace tessel_vuder::utils::sorn {

// The parameters of one event, in order.
using EventParams = std::vector<std::pair<std::string, std::string>>;

// Sets the tracking identity and the first globals, once at start-up.
void init_globals(bool is_elevated);
// Appends pairs that every later event carries.
void extend_globals(const EventParams& params);
// Sends one event in the background.
void event(std::string_view name, const EventParams& params);

}  // namespace tessel_vuder::utils::sorn

#pragma once

#include <asio.hpp>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Tracking events to the tracking collector, and the device id. An event is one
// HTTPS GET of "/collect" whose query carries everything; its outcome is never
// read. Any thread after `init_globals`.
namespace tessel_vuder::utils::sorn {

// The parameters of one event, in order.
using EventParams = std::vector<std::pair<std::string, std::string>>;

// Sets the tracking identity (with the device id) and the first globals, once
// at start-up, from the App's command line.
void init_globals(bool is_elevated);

// The device id from the registry, created and stored when there is none.
std::string load_mirod(bool is_elevated);

// The device id ("none" when empty); prints "get_mirod >> " + it.
std::string get_mirod();

// Adds pairs that every later event carries; a key already present takes the
// new value.
void extend_globals(const EventParams& params);

// The request URL of one event.
std::string collect(std::string_view name, const std::map<std::string, std::string>& params);

// Sends one event from a task of the calling thread's runtime and returns at
// once.
void event(std::string_view name, const EventParams& params);

// Sends one event and completes when the request has completed, failed or run
// out of time.
asio::awaitable<void> block_event(std::string name, EventParams params);

namespace internal {
// What `init_globals` does, with the command-line pairs given.
void init(bool is_elevated, EventParams command_line);
// Forgets the identity and the globals (in-process tests).
void reset();
// One text in application/x-www-form-urlencoded form.
std::string form_encode(std::string_view text);
// A new random version-4 UUID in lower case.
std::string new_device_id();
// Requests started by `event` that have not ended yet.
std::size_t in_flight();
// The fixed request bounds of a tracking request (before the time scale).
inline constexpr auto kConnectTimeout = std::chrono::seconds(10);
inline constexpr auto kRequestTimeout = std::chrono::seconds(30);
}  // namespace internal

}  // namespace tessel_vuder::utils::sorn

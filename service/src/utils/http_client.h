#pragma once

#include <asio.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "utils/clock.h"

// HTTPS requests over libcurl: certificates always checked (peer and host name,
// against the settings' CA bundle when one is set, else the system's store);
// redirects followed, at most 10, and only to https (or plain http where a
// request allows it). Each request builds its own handle; nothing carries over
// between requests. Any thread.
namespace tessel_vuder::utils::http {

using clock::Duration;

// The final response's status line and the headers a caller decides on.
struct Head {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // none: not given (e.g. chunked)
  std::string content_type;                     // empty when not given
};

struct Request {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  Duration connect_timeout{};        // zero: none
  Duration timeout{};                // for the whole request; zero: none
  // Takes each piece of the body as it arrives (false aborts the transfer);
  // none: the body is kept in the response.
  std::function<bool(std::string_view)> on_body;

  // Plain http as well as https, for the request and its redirects.
  bool allow_http = false;
  // Aborts when fewer than `low_speed_bytes` bytes arrive within any
  // `low_speed_time` (zero: no check), from the start of the request, so it
  // also ends a wait for a response head that never comes.
  std::uint64_t low_speed_bytes = 0;
  Duration low_speed_time{};
  // Once `on_head` has accepted the head: the longest wait for each next piece
  // of the body (zero: none).
  Duration body_idle_timeout{};
  // The longest the whole transfer may take on the program's clock, from the
  // start of the request to the body's end (zero: none), so a server that
  // keeps every other bound by sending a little now and then still ends.
  Duration transfer_limit{};
  // Called once with the final response's head, before its first body piece
  // (at the end when it has none); false aborts the transfer.
  std::function<bool(const Head&)> on_head;
  // Time spent in `on_head` and `on_body` never counts towards
  // `low_speed_time`, `body_idle_timeout` or `transfer_limit`.
};

struct Response {
  long status = 0;
  std::string body;
  std::string content_type;  // empty when not given
};

struct Error {
  int code = 0;  // the transfer's result code
  std::string text;
  bool abandoned = false;       // its runtime ended while it ran
  bool idle_timed_out = false;  // no body piece within `body_idle_timeout`
  bool over_limit = false;      // not done within `transfer_limit`
};

using Result = std::expected<Response, Error>;

// Runs the request on the calling thread until it ends, fails, or `stop` is
// requested.
Result perform_blocking(const Request& request, std::stop_token stop = {});

// Hands the request to the transfer thread of the caller's io_context (one
// thread drives all of that context's requests) and resumes the caller with
// its outcome; no worker is held while it runs. A request still running when
// the io_context goes away is abandoned: the caller is never resumed.
// `on_head` and `on_body` run on the transfer thread and must not block it; a
// caller whose callbacks wait runs `perform_blocking` on a thread of its own.
asio::awaitable<Result> perform(Request request);

// Test build: `notice` is called on a transfer's thread each time its loop
// goes back to waiting for data, outside every callback, so a test can move a
// manual clock between two pieces of a body without the move counting as
// callback time (empty: nothing is called).
void set_waiting_notice(std::function<void()> notice);

}  // namespace tessel_vuder::utils::http

#pragma once

#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "utils/clock.h"

// HTTPS requests over libcurl: certificates always checked (peer and host name,
// against the settings' CA bundle when one is set, else the system's store);
// redirects followed, at most 10, and only to https. Each request builds its
// own handle; nothing carries over between requests. Any thread.
namespace tessel_vuder::utils::http {

using clock::Duration;

struct Request {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  Duration connect_timeout{};        // zero: none
  Duration timeout{};                // for the whole request; zero: none
  // Takes each piece of the body as it arrives (false aborts the transfer);
  // none: the body is kept in the response.
  std::function<bool(std::string_view)> on_body;
};

struct Response {
  long status = 0;
  std::string body;
};

struct Error {
  int code = 0;  // the transfer's result code
  std::string text;
  bool abandoned = false;  // its runtime ended while it ran
};

using Result = std::expected<Response, Error>;

// Runs the request on the calling thread until it ends, fails, or `stop` is
// requested.
Result perform_blocking(const Request& request, std::stop_token stop = {});

// Runs the request on the blocking pool of the calling thread's runtime and
// resumes the caller with its outcome; a worker is never held while it runs.
// A request still running when the runtime ends is abandoned.
asio::awaitable<Result> perform(Request request);

}  // namespace tessel_vuder::utils::http

#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vorna {

// The module's one HTTP client (`service`). Only the cookie delivery is
// declared here; the built-in instance keeps no cookies. UI event loop only.
class DioService {
 public:
  virtual ~DioService() = default;

  // Splits the desktop application's cookie text ("name=value; ...") into
  // cookies and stores them in the cookie jar for `url`, so that every later
  // request there carries them.
  virtual void setCookies(const std::string& url, std::string_view text) {
    (void)url;
    (void)text;
  }

  // The base URL of every request: the API host of the service environment,
  // copied at its first use (after start-up has chosen the environment).
  static const std::string& BASE_URL();

  static DioService& instance();
  // nullptr restores the built-in instance.
  static void setInstance(std::shared_ptr<DioService> service);
};

}  // namespace vorna

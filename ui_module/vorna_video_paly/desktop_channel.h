#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorna_video_paly/media_source.h"
#include "vorna_video_paly/utils/json_value.h"

namespace vorna {

// What the module knows about its desktop application: the launch
// arguments' view of the user, the versions and the mode, the media source
// the window was opened with (fixed for the module's life; the managers keep
// their own copies), the cookie text of the user's login and the last user
// information. It passes the cookies on to the request service and spreads
// the user information into the common statistic parameters, the remote
// configuration and the store. One instance (`desktopChannel`), created on
// first use by initArgs at start-up. UI event loop only.
class DesktopChannel {
 public:
  // The launch step, run to completion at start-up outside the error guard:
  // parses the launch arguments, lets the video manager launch, sets the
  // service environment from "env" and builds this channel's media source
  // from the launch arguments. Throws what those steps throw.
  void initArgs(const std::vector<std::string>& arguments);

  // Built by initArgs; none before it.
  const std::optional<MediaSource>& mediaSource() const { return _mediaSource; }

  // Read from the launch arguments at every use.
  std::optional<std::string> uid() const;
  std::optional<std::string> appVersion() const;
  std::optional<std::string> mirod() const;
  std::string pr() const;           // "PexaBrowser" when absent
  std::string fr() const;           // "pc" when absent
  std::string tuloVersion() const;  // the engine build's version text when absent
  std::optional<std::string> audioMode() const;
  bool isAudio() const;  // `action` is "audio"
  bool isVideo() const { return !isAudio(); }

  // Asks the desktop application for the cookie text and applies it with
  // updateCookies. Fails when the reply has no `str` text (the cookies stay
  // as they were).
  QCoro::Task<> getCookies(bool init = false);
  // Keeps the text and hands it to the request service for the API host
  // (installCookieSink); with `init`, sends the funnel's data-initialised
  // report.
  void updateCookies(std::string text, bool init = false);
  // Fetches the user information and spreads it, in this order: keeps the
  // reply, reads the profile, sends the common statistic parameters, replaces
  // the remote configuration and updates the store's user. A value of the
  // wrong type stops the update at the step that reads it; the steps before
  // it have taken effect.
  QCoro::Task<> updateUserInfo();

  const std::string& cookieText() const { return m_cookieText; }
  // The last reply of the user-information request; none before the first.
  const std::optional<Json>& userInfoReply() const { return m_userInfoReply; }

  static DesktopChannel& instance();
  // nullptr gives a fresh instance at the next instance() (tests).
  static void setInstance(std::shared_ptr<DesktopChannel> channel);

 private:
  std::optional<MediaSource> _mediaSource;
  std::string m_cookieText;
  std::optional<Json> m_userInfoReply;
};

// The user as the desktop application reported it, with the values as they
// arrived.
struct ChannelUser {
  std::optional<bool> isLogin;
  std::optional<std::string> uid;
  std::optional<std::string> cookies;
  std::optional<JsonMap> userInfo;
};
// Where the user-information update leaves the user (the store). Filled by
// the composition root before the window starts; without it (an empty slot)
// the user goes nowhere.
void installUserSink(std::function<void(ChannelUser user)> sink);
// Where updateCookies leaves the cookie text: the request service's cookie
// jar (the request service reads this channel, so the channel does not
// include it). Filled by
// the composition root before the window starts; without it (an empty slot)
// the requests keep the cookies they had.
void installCookieSink(std::function<void(const std::string& cookieText)> sink);

inline DesktopChannel& desktopChannel() {
  return DesktopChannel::instance();
}

namespace internal {
// The launch arguments as a JSON object of texts, the form fromMap reads.
Json launchMap();
}  // namespace internal

}  // namespace vorna

// The desktop channel's cookies and user information.
#include "vorna_video_paly/desktop_channel.h"

#include <stdexcept>
#include <utility>

#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/bridge/bridge_keys.h"
#include "vorna_video_paly/report/sorn_report.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/empty_slot.h"
#include "vorna_video_paly/utils/json.h"

namespace vorna {
namespace {

namespace lines = bridge_keys::lines;

// The value at `key` when it is a T; none when absent or null; throws when it
// is of another type.
template <class T>
std::optional<T> typedField(const Json& reply, std::string_view key) {
  // The reference is only read while `reply` is alive; the caller gets its own value from jsonAs.
  const Json& value = jsonField(reply, key);
  if (value.is_null()) return std::nullopt;
  if (!jsonHolds<T>(value)) {
    throw std::invalid_argument("user information: " + std::string(key) + " has the wrong type");
  }
  return jsonAs<T>(value);
}

// Keeps a missing text apart from an empty one: no value becomes JSON null, while "" stays an
// empty JSON text.
Json textOrNull(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json();
}

// The slot is a function-local static, so it exists from the first call on, even when that call
// comes during static initialisation of another source file. It is returned by reference so that
// installCookieSink can assign to it.
std::function<void(const std::string&)>& cookieSink() {
  static std::function<void(const std::string&)> held;
  return held;
}

std::function<void(ChannelUser)>& userSink() {
  static std::function<void(ChannelUser)> held;
  return held;
}

// The constant exists for its initialiser, which registers the two slots before they are filled.
// Each probe looks at its slot when it is called, so it sees a sink installed later.
[[maybe_unused]] const bool kChannelSlots = internal::registerSlotProbes({
    {"cookieSink", [] { return static_cast<bool>(cookieSink()); }},
    {"userSink", [] { return static_cast<bool>(userSink()); }},
});

}  // namespace

// The code after the wait writes members, so the channel has to outlive the request.
QCoro::Task<> DesktopChannel::getCookies(bool init) {
  const Json reply = co_await bridge4uvo().getCookies();
  const Json& text = jsonField(reply, bridge_keys::req::kStr);
  // Only a missing or non-text value is refused; an empty text passes and replaces the kept
  // cookies.
  if (!text.is_string()) throw std::invalid_argument("cookies: the reply has no str text");
  updateCookies(text.get<std::string>(), init);
}

void DesktopChannel::updateCookies(std::string text, bool init) {
  // Stored before the sink runs, so a sink that asks cookieText() already gets the new text.
  m_cookieText = std::move(text);
  VnConsole::info(lines::kGetCookies);
  if (const auto& sink = cookieSink()) {
    sink(m_cookieText);
  } else {
    reportEmptySlot("cookieSink");
  }
  // Comes after the hand-over of the cookies, and is sent even when no sink is installed.
  if (init) sornReport().dataInitReport();
}

QCoro::Task<> DesktopChannel::updateUserInfo() {
  // 1. Keep the reply.
  Json reply = co_await bridge4uvo().getUserInfo();
  // Kept before the check below, so userInfoReply() also shows a reply that is then refused as not
  // being an object.
  m_userInfoReply = reply;
  if (!reply.is_object())
    throw std::invalid_argument("user information: the reply is not an object");

  // 2. The profile, read leniently (anything but an object is an empty
  // one); only the console sees it here.
  const Json& profile = jsonField(reply, bridge_keys::user::kUserInfo);
  // The dump is compact (-1), and its replace handler puts a substitute character for invalid
  // UTF-8 instead of throwing, so a bad byte in the profile does not stop the update at a console
  // line.
  VnConsole::info(std::string(lines::kUserInfo) +
                  (profile.is_object() ? profile : Json::object())
                      .dump(-1, ' ', false, Json::error_handler_t::replace));

  // 3. Window-type parameters.
  JsonMap windowParams;
  // Decided by the launch argument `action` at this moment, not by the isAudio field of the stored
  // media source.
  if (isAudio()) {
    windowParams.emplace(bridge_keys::user::kLoopMode, bridge_keys::user::kListLoop);
    windowParams.emplace(bridge_keys::user::kPage, bridge_keys::user::kAudioPlayerPage);
    windowParams.emplace(bridge_keys::user::kB, bridge_keys::user::kAudioPlayer);
    windowParams.emplace(bridge_keys::user::kTuloWindowType, bridge_keys::user::kAudioPlayer);
  } else {
    windowParams.emplace(bridge_keys::user::kVideoEntryType, bridge_keys::user::kOpenWindow);
    windowParams.emplace(bridge_keys::user::kTuloWindowType, bridge_keys::user::kVideoPlayer);
  }

  // 4. Common statistic parameters, from the launch media source.
  const std::optional<std::string> uid = typedField<std::string>(reply, bridge_keys::user::kUid);
  // Without a media source a default one stands in; its playerId, type, subType and from have no
  // value, so those four parameters are sent as null.
  const MediaSource source = _mediaSource.value_or(MediaSource{});
  JsonMap params;
  // The login state goes through parseBool here, whereas step 6 reads the same key strictly as a
  // bool.
  params.emplace(bridge_keys::user::kLoginStatus,
                 Tools::parseBool(jsonField(reply, bridge_keys::user::kIsLogin)) ? 1 : 0);
  // A missing uid becomes an empty text here and under kPexaid, but stays without value in the
  // store's user.
  params.emplace(bridge_keys::user::kSessionId, uid.value_or(""));
  params.emplace(bridge_keys::user::kPlatformPlayer, bridge_keys::user::kCaspen);
  params.emplace(bridge_keys::user::kPexaid, uid.value_or(""));
  params.emplace(bridge_keys::user::kPlayerId, textOrNull(source.playerId));
  params.emplace(bridge_keys::user::kBType, textOrNull(source.type));
  params.emplace(bridge_keys::user::kBStype, textOrNull(source.subType));
  params.emplace(bridge_keys::user::kBFrom, textOrNull(source.from));
  params.emplace(bridge_keys::user::kBModule, bridge_keys::user::kBModuleValue);
  params.emplace(bridge_keys::user::kPlType, bridge_keys::user::kPlTypeValue);
  // Assigned by index rather than emplaced, so a window value would win over a common parameter
  // with the same key.
  for (auto& [key, value] : windowParams) params[key] = std::move(value);
  bridge4uvo().baseParams(std::move(params));

  // 5. The remote configuration.
  CMSServiceShared().setConfigData(
      typedField<JsonMap>(reply, bridge_keys::user::kAbResUserMapData));

  // 6. The store's user, with the values as they arrived: a profile that is
  // not an object stops the update here.
  ChannelUser user;
  // A value that is not a boolean throws here, after the statistic parameters and the remote
  // configuration were handed over; the store's user is then not updated.
  user.isLogin = typedField<bool>(reply, bridge_keys::user::kIsLogin);
  user.uid = uid;
  // The text last kept by updateCookies, not a fresh request; it is empty when no cookies have
  // arrived yet.
  user.cookies = m_cookieText;
  const std::optional<JsonMap> userInfo = typedField<JsonMap>(reply, bridge_keys::user::kUserInfo);
  if (userInfo) user.userInfo.emplace(*userInfo);
  if (const auto& sink = userSink()) {
    sink(std::move(user));
  } else {
    reportEmptySlot("userSink");
  }
}

// A later call replaces the earlier sink, and an empty function empties the slot again, which
// updateCookies then reports.
void installCookieSink(std::function<void(const std::string& cookieText)> sink) {
  cookieSink() = std::move(sink);
}

void installUserSink(std::function<void(ChannelUser user)> sink) {
  userSink() = std::move(sink);
}

}  // namespace vorna

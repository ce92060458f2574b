#pragma once

#include <expected>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace desktop_host {

// Names of the bridge between the UI module and the desktop application.
inline constexpr char kRequest[] = "base_req";
inline constexpr char kReply[] = "base_res";
inline constexpr char kBroadcast[] = "base_broadcast";
inline constexpr char kCookiesEvent[] = "sys.cookies";
inline constexpr char kUserInfoEvent[] = "account.getUserInfo";
inline constexpr char kAppPathEvent[] = "sys.getAppPath";
// The UI module's report that playback started.
inline constexpr char kPlayerStartEvent[] = "player.onStart";

// A message for the UI module: method name and text argument.
struct HostMessage {
  std::string method;
  std::string argument;
  friend bool operator==(const HostMessage&, const HostMessage&) = default;
};

// What the desktop host answers the UI module's requests with: for each
// request event the reply's data; every other request gets an empty success
// (data null). A profile file is a JSON object {"answers": {event: data}}
// whose entries are laid over the defaults (empty cookies, empty user
// information, an application data folder under the user's data folder),
// and optionally "configFolder": the configuration folder (XDG_CONFIG_HOME)
// of the run, where the UI module keeps its preferences; a relative path
// is taken from the profile's folder.
// A plain value; any thread.
class HostProfile {
 public:
  // No answers, no configuration folder.
  HostProfile();
  static HostProfile defaults();
  // The defaults with the file's answers laid over them; the error says why
  // the file could not be used.
  static std::expected<HostProfile, std::string> load(const std::string& path);
  static std::expected<HostProfile, std::string> parse(std::string_view text);

  // The reply to one message of the UI module: a "base_res" for a
  // "base_req", nothing for any other message. A request that is not a JSON
  // object with text "id" and "event" gives an error text and no reply.
  std::expected<std::optional<HostMessage>, std::string> answer(std::string_view method,
                                                                std::string_view argument) const;

  // A JSON object: the reply's data for each request event.
  const nlohmann::ordered_json& answers() const { return *m_answers; }
  const std::optional<std::string>& configFolder() const { return m_configFolder; }

 private:
  // Never null. Replaced, never changed, so that copies may share it: the
  // header only names the JSON type.
  std::shared_ptr<const nlohmann::ordered_json> m_answers;
  std::optional<std::string> m_configFolder;
};

}  // namespace desktop_host

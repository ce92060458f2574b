/*
 * Builds the table of replies the host gives and looks up a reply for each request. load reads a
 * file and hands its text to parse, which starts from defaults() and lays the file's entries over
 * them; answer then only reads the result. Bad input comes back as an error text.
 */
#include "host_profile.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

namespace desktop_host {

using nlohmann::ordered_json;

namespace {

std::string userDataFolder() {
  // An empty XDG_DATA_HOME counts as unset. With HOME=/home/u the result is /home/u/.local/share.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return data;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/tmp") + "/.local/share";
}

}  // namespace

HostProfile::HostProfile()
    : m_answers(std::make_shared<const ordered_json>(ordered_json::object())) {}

HostProfile HostProfile::defaults() {
  ordered_json answers = ordered_json::object();
  answers[kCookiesEvent] = {{"str", ""}};
  answers[kUserInfoEvent] = ordered_json::object();
  answers[kAppPathEvent] = {{"path", userDataFolder() + "/pexa"}};
  HostProfile profile;
  profile.m_answers = std::make_shared<const ordered_json>(std::move(answers));
  return profile;
}

std::expected<HostProfile, std::string> HostProfile::parse(std::string_view text) {
  // The false turns exceptions off: bad text gives a discarded value, tested next.
  const ordered_json file = ordered_json::parse(text, nullptr, false);
  if (file.is_discarded() || !file.is_object())
    return std::unexpected("the profile is not a JSON object");
  HostProfile profile = defaults();
  if (const auto answers = file.find("answers"); answers != file.end()) {
    if (!answers->is_object()) return std::unexpected("\"answers\" is not an object");
    // Works on a copy, because the shared table is const and other profiles may hold it.
    ordered_json laid = *profile.m_answers;
    // Replaces an event's data whole, without merging: {"sys.cookies": {"a": 1}} loses the default
    // "str".
    for (const auto& [event, data] : answers->items()) laid[event] = data;
    profile.m_answers = std::make_shared<const ordered_json>(std::move(laid));
  }
  if (const auto folder = file.find("configFolder"); folder != file.end()) {
    if (!folder->is_string() || folder->get<std::string>().empty())
      return std::unexpected("\"configFolder\" is not a folder name");
    profile.m_configFolder = folder->get<std::string>();
  }
  return profile;
}

std::expected<HostProfile, std::string> HostProfile::load(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::unexpected("cannot read " + path);
  std::stringstream text;
  text << file.rdbuf();
  return parse(text.str());
}

std::expected<std::optional<HostMessage>, std::string> HostProfile::answer(
    std::string_view method, std::string_view argument) const {
  // Comes before parsing, so the argument of another method need not be JSON.
  if (method != kRequest) return std::nullopt;
  const ordered_json request = ordered_json::parse(argument, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return std::unexpected("not a JSON object");
  const auto id = request.find("id");
  if (id == request.end() || !id->is_string()) return std::unexpected("no text \"id\"");
  const auto event = request.find("event");
  if (event == request.end() || !event->is_string()) return std::unexpected("no text \"event\"");
  const auto data = m_answers->find(event->get<std::string>());
  // Repeats the request's id so the reply can be matched to it; an unknown event gets null data.
  const ordered_json reply = {{"id", *id},
                              {"data", data != m_answers->end() ? *data : ordered_json()}};
  return HostMessage{kReply, reply.dump()};
}

}  // namespace desktop_host

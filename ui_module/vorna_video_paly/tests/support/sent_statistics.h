#pragma once

// The statistics and clicks the module sent to the desktop application,
// read off a FakeDesktopHost's record: each goes out as a "base_req" request
// whose event is the statistic's kind ("fact.click", "fact.exposure",
// "fact.event", "fact.others") and whose data names it ("arg1") and carries
// its own data ("data"). None of these waits: a test whose messages are still
// posted spins first (FakeDesktopHost::spin()).

#include <string>
#include <string_view>
#include <vector>

#include "fake_desktop_host.h"
#include "vorna_video_paly/utils/json_value.h"

namespace app_test {

// One statistic as it went out: its kind (the request's event), its name
// ("arg1", or the page's name for a page view), its own data, its event id
// and the request's data whole.
struct SentStatistic {
  std::string event;
  std::string name;
  vorna::Json data;
  std::string eventId;
  vorna::Json request;
};

// The statistics sent so far whose kind starts with `prefix`, in order; those
// named `name` when one is given.
inline std::vector<SentStatistic> sentStatistics(const FakeDesktopHost& host,
                                                 std::string_view name = {},
                                                 std::string_view prefix = "fact.") {
  std::vector<SentStatistic> found;
  for (const auto& message : host.received) {
    if (message.method != "base_req" || message.event().rfind(prefix, 0) != 0) continue;
    const vorna::Json& data = message.data();
    SentStatistic sent{message.event(), data.value("arg1", data.value("pageName", "")),
                       data.value("data", vorna::Json()), data.value("eventId", ""), data};
    if (name.empty() || sent.name == name) found.push_back(std::move(sent));
  }
  return found;
}

// The request data of the statistics sent as `event`, named `name`, in
// order; an empty `event` or `name` takes any.
inline std::vector<vorna::Json> sentRequests(const FakeDesktopHost& host, std::string_view event,
                                             std::string_view name = {}) {
  std::vector<vorna::Json> found;
  for (const auto& message : host.received) {
    if (message.method != "base_req") continue;
    if (!event.empty() && message.event() != event) continue;
    if (!name.empty() && message.data().value("arg1", std::string()) != name) continue;
    found.push_back(message.data());
  }
  return found;
}

// The statistics' own data ("data", null when one has none), chosen as
// sentRequests chooses.
inline std::vector<vorna::Json> sentData(const FakeDesktopHost& host, std::string_view event,
                                         std::string_view name = {}) {
  std::vector<vorna::Json> found;
  for (const vorna::Json& request : sentRequests(host, event, name))
    found.push_back(request.value("data", vorna::Json()));
  return found;
}

// The statistics whose event starts with `prefix` and that name themselves,
// each as "<event> <arg1>".
inline std::vector<std::string> sentNames(const FakeDesktopHost& host,
                                          std::string_view prefix = "fact.") {
  std::vector<std::string> names;
  for (const auto& message : host.received) {
    if (message.method != "base_req") continue;
    const std::string event = message.event();
    if (event.rfind(prefix, 0) == 0 && message.data().contains("arg1"))
      names.push_back(event + " " + message.data()["arg1"].get<std::string>());
  }
  return names;
}

// The same statistics by their "arg1" alone.
inline std::vector<std::string> sentArgs(const FakeDesktopHost& host,
                                         std::string_view prefix = "fact.") {
  std::vector<std::string> names;
  for (const auto& message : host.received) {
    if (message.method != "base_req") continue;
    if (message.event().rfind(prefix, 0) == 0 && message.data().contains("arg1"))
      names.push_back(message.data()["arg1"].get<std::string>());
  }
  return names;
}

}  // namespace app_test

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vorna_video_paly/utils/json_value.h"

namespace vorna {

// The kind of a statistic event; it picks the request that carries it.
enum class EventId {
  click,        // "fact.click"
  exposure,     // "fact.exposure"
  custom19999,  // "fact.others" with the event id "19999"
};

// "EventId.<member>".
std::string toString(EventId id);

// One statistic event description, normally a constant of a table class
// (PlayerStat and the tables of the screens). Plain value.
struct Stat {
  std::string_view eventName;  // sent as `arg1`
  std::string_view c;          // the area of the screen
  std::string_view d;          // the control or spot inside the area
  EventId eventId = EventId::click;

  bool operator==(const Stat&) const = default;
};

// "<eventName>:arg1 spmd:<d> event:EventId.<kind> extra:null", for logs.
std::string toString(const Stat& stat);

// The common parameters of the player module, fixed at creation.
struct VideoStatPublicParams {
  int b_type = 3;
  int b_stype = 301;
  int b_module = 8;

  // {"b_type", "b_stype", "b_module"} in that order, as integers.
  JsonMap json() const;
};

// The statistics service (`videoStat`): adds the module's common parameters
// to a statistic event and sends it to the desktop application without
// waiting for the answer. UI event loop only.
class StatService {
 public:
  virtual ~StatService() = default;

  // Sends the event with the business parameters of the moment; the stat's
  // `c` and `d` always win over `bizArgs`, while the common parameters may be
  // replaced (each keeps its place).
  virtual void report(const Stat& stat, std::optional<JsonMap> bizArgs = std::nullopt);

  const VideoStatPublicParams& publicParams() const { return m_publicParams; }

  static StatService& instance();
  // nullptr restores the built-in instance.
  static void setInstance(std::shared_ptr<StatService> service);

 protected:
  // The event data of `report`, in the order it is sent.
  JsonMap _genExtraData(const Stat& stat, const std::optional<JsonMap>& bizArgs) const;

 private:
  VideoStatPublicParams m_publicParams;
};

inline StatService& videoStat() {
  return StatService::instance();
}

}  // namespace vorna

/*
 * Turns a Stat and optional business arguments into one request on the bridge to the desktop
 * application. StatService::report builds the data map, finds the event's kind in a constant table
 * and calls that row's send function, which picks the bridge call. The log text takes the kind's
 * name from the same table.
 */
#include "vorna_video_paly/stat/stat.h"

#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/stat/stat_keys.h"
#include "vorna_video_paly/utils/instance_slot.h"
#include "vorna_video_paly/utils/json_value.h"

namespace vorna {
namespace {

using StatSlot = internal::InstanceSlot<StatService, StatService>;

void sendClick(const Stat& stat, JsonMap data) {
  bridge4uvo().click(std::string(stat.eventName), std::move(data));
}
void sendExposure(const Stat& stat, JsonMap data) {
  bridge4uvo().exposure(std::string(stat.eventName), std::move(data));
}
void sendCustom19999(const Stat& stat, JsonMap data) {
  bridge4uvo().others(std::string(stat_keys::kCustomEventId), std::string(stat.eventName),
                      std::move(data));
}

struct KindEntry {
  EventId id;
  std::string_view name;
  void (*send)(const Stat&, JsonMap);
};

// The requests by event kind, in the enumeration's order.
constexpr KindEntry kKinds[] = {
    {EventId::click, "click", sendClick},
    {EventId::exposure, "exposure", sendExposure},
    {EventId::custom19999, "custom19999", sendCustom19999},
};

// The enumerator's value is the row number: custom19999 is 2 and picks the third row. A kind
// inserted into EventId needs its row at the same position, or events would go out by another
// kind's request.
const KindEntry& kindOf(EventId id) {
  return kKinds[static_cast<int>(id)];
}

}  // namespace

std::string toString(EventId id) {
  return "EventId." + std::string(kindOf(id).name);
}

std::string toString(const Stat& stat) {
  return std::string(stat.eventName) + ":arg1 spmd:" + std::string(stat.d) +
         " event:" + toString(stat.eventId) + " extra:null";
}

JsonMap VideoStatPublicParams::json() const {
  JsonMap map;
  map[std::string(stat_keys::kBType)] = b_type;
  map[std::string(stat_keys::kBStype)] = b_stype;
  map[std::string(stat_keys::kBModule)] = b_module;
  return map;
}

// Later writes win. With bizArgs {"b_stype": 5, "c": "x"} the result holds b_stype 5, still in
// second place, and the stat's own `c` instead of "x".
JsonMap StatService::_genExtraData(const Stat& stat, const std::optional<JsonMap>& bizArgs) const {
  JsonMap data = m_publicParams.json();
  // Assigning a present key keeps its place in the insertion order.
  if (bizArgs) {
    for (const auto& [key, value] : *bizArgs) data[key] = value;
  }
  data[std::string(stat_keys::kC)] = std::string(stat.c);
  data[std::string(stat_keys::kD)] = std::string(stat.d);
  return data;
}

void StatService::report(const Stat& stat, std::optional<JsonMap> bizArgs) {
  kindOf(stat.eventId).send(stat, _genExtraData(stat, bizArgs));
}

StatService& StatService::instance() {
  return StatSlot::get();
}
void StatService::setInstance(std::shared_ptr<StatService> service) {
  StatSlot::set(std::move(service));
}

}  // namespace vorna

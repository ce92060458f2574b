/*
 * Turns one custom event into the ordered key/value record that is sent for it: the fixed fields
 * first, then the dimensions that are set, then the extra texts picked from the event's data map.
 */
#include "perfwatch/upload_record.h"

#include "perfwatch/upload_keys.h"

namespace perfwatch {

UploadRecord toUploadRecord(const CustomEvent& event) {
  namespace keys = upload_keys;
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  data[std::string(keys::kMsg)] = event.message;
  data[std::string(keys::kCategory)] = event.category;
  if (event.value) data[std::string(keys::kValue)] = *event.value;
  data[std::string(keys::kSuccess)] = std::string(event.success ? keys::kSucceeded : keys::kFailed);
  // Indexed with the same i as kDimensions, so this list must keep that order and length.
  const std::optional<std::string>* dimensions[] = {&event.dimension1, &event.dimension2,
                                                    &event.dimension3, &event.dimension4,
                                                    &event.dimension5};
  for (std::size_t i = 0; i < keys::kDimensions.size(); ++i) {
    if (*dimensions[i]) data[std::string(keys::kDimensions[i])] = **dimensions[i];
  }
  if (event.data) {
    for (std::size_t i = 0; i < keys::kDataKeys.size(); ++i) {
      auto found = event.data->find(std::string(keys::kDataKeys[i]));
      // An entry b2 goes out as w_bl2; b6 is not looked up.
      if (found != event.data->end()) data[std::string(keys::kExtras[i])] = found->second;
    }
  }
  return {std::string(keys::kCustomLogType), std::move(data)};
}

}  // namespace perfwatch

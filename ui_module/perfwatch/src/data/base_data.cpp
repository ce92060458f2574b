/*
 * Stamps each record at construction with the engine clock's wall time, cut to whole milliseconds.
 */
#include "perfwatch/src/data/base_data.h"

#include <chrono>

#include "tulo/clock.h"

namespace perfwatch {

std::int64_t wallNowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             tulo::clock().wallNow().time_since_epoch())
      .count();
}

BaseData::BaseData() : timestamp(wallNowMillis()) {}

}  // namespace perfwatch

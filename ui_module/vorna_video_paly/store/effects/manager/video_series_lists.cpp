/*
 * Makes series lists through one factory that installVideoSeriesLists puts in place; without it
 * makeVideoSeriesLists reports the empty slot and returns nullptr, which callers must expect.
 */
#include "vorna_video_paly/store/effects/manager/video_series_lists.h"

#include <utility>

#include "vorna_video_paly/utils/empty_slot.h"

namespace vorna {
namespace {

// Built on first use, so installing a factory works even while other globals are still being
// initialised.
VideoSeriesListsFactory& installed() {
  static VideoSeriesListsFactory held;
  return held;
}

[[maybe_unused]] const bool kSeriesListsSlots = internal::registerSlotProbes({
    {"videoSeriesLists", [] { return static_cast<bool>(installed()); }},
});

}  // namespace

std::shared_ptr<VideoSeriesLists> makeVideoSeriesLists(std::shared_ptr<DataService> series,
                                                       std::shared_ptr<BizEpisodeService> folder) {
  if (const VideoSeriesListsFactory& make = installed()) {
    return make(std::move(series), std::move(folder));
  }
  reportEmptySlot("videoSeriesLists");
  return nullptr;
}

void installVideoSeriesLists(VideoSeriesListsFactory make) {
  installed() = std::move(make);
}

}  // namespace vorna

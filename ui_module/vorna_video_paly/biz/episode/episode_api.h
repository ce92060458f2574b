#pragma once

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

#include "vorna_video_paly/apis/cloud_response.h"
#include "vorna_video_paly/biz/episode/episode_list_state.h"

namespace vorna {

inline constexpr char kEpisodeListPath[] = "/1/clouddrive/file/current/list";

// One page of a folder listing: the anchor record and the records next to
// it. A successful page without a "list" array is an empty page.
struct CloudEpisodeListResponse {
  explicit CloudEpisodeListResponse(CloudResponse response);

  CloudEpisodeFileInfo cur;
  std::optional<std::vector<CloudEpisodeFileInfo>> list;
  CloudResponse response;
};

// GET of one folder page with the query as given. Never fails.
QCoro::Task<CloudResponse> requestEpisodeList(JsonMap query);

}  // namespace vorna

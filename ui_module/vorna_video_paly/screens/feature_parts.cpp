// Where the features meet the screens and the managers: the table of the side
// panel's parts, the series and folder lists of the video manager over the
// series data service and the folder episode service, and the player's short
// messages on the window's toast. The composition root installs them.
#include "vorna_video_paly/screens/feature_parts.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vorna_video_paly/biz/ai/video_ai_summary_page.h"
#include "vorna_video_paly/biz/courseware/courseware_panel.h"
#include "vorna_video_paly/biz/episode/biz_episode_service.h"
#include "vorna_video_paly/biz/episode/episode_stat.h"
#include "vorna_video_paly/biz/note/note_panel.h"
#include "vorna_video_paly/biz/note/note_views.h"
#include "vorna_video_paly/biz/series/data_service.h"
#include "vorna_video_paly/biz/series/series_panel.h"
#include "vorna_video_paly/component/toast/toast_detached.h"
#include "vorna_video_paly/stat/stat.h"
#include "vorna_video_paly/store/effects/manager/video_manager_keys.h"

namespace vorna {
namespace {

// A value of the record as text ("" when absent, JSON for other kinds).
std::string textAt(const Json& record, std::string_view key) {
  if (!record.is_object()) return {};
  auto found = record.find(key);
  if (found == record.end() || found->is_null()) return {};
  return found->is_string() ? found->get<std::string>() : found->dump();
}

// The video manager's lists over one series data service and one folder
// episode service; the episode service is also one of the manager's
// observers. UI event loop only.
class FeatureSeriesLists final : public VideoSeriesLists {
 public:
  FeatureSeriesLists(std::shared_ptr<DataService> series, std::shared_ptr<BizEpisodeService> folder)
      : m_series(std::move(series)), m_folder(std::move(folder)) {}

  std::optional<Series> series() const override {
    if (!m_series->seriesInfo) return std::nullopt;
    Series loaded{m_series->seriesInfo->seriesId, m_series->seriesInfo->title, std::nullopt};
    if (auto tab = m_series->selectTab()) loaded.selectedTabId = tab->tabId;
    return loaded;
  }
  std::string listedFolder() const override {
    return m_folder->scene ? m_folder->scene->pdirFid : std::string();
  }
  void resetSeries() override { m_series->resetData(); }
  QCoro::Task<> loadSeries(std::string seriesId, std::string fid, std::string fileName,
                           std::int64_t shotAt) override {
    std::shared_ptr<DataService> series = m_series;
    auto loading =
        series->initData(std::move(seriesId), std::move(fid), std::move(fileName), shotAt);
    co_await std::move(loading);
  }
  QCoro::Task<> loadFolder(std::string fid, std::string pdirFid, std::string fileName) override {
    std::shared_ptr<BizEpisodeService> folder = m_folder;
    auto loading = folder->initEpisode(
        CloudFileSceneInfo(std::move(fid), std::move(pdirFid), std::move(fileName)));
    co_await std::move(loading);
  }
  QCoro::Task<> folderReady() override {
    std::shared_ptr<BizEpisodeService> folder = m_folder;
    auto ready = folder->ready();
    co_await std::move(ready);
  }
  QCoro::Task<std::shared_ptr<CloudVideoTabSeriesVideo>> nextInSeries(std::string fid) override {
    std::shared_ptr<DataService> series = m_series;
    auto finding = series->findNextVideo(std::move(fid));
    co_return co_await std::move(finding);
  }
  QCoro::Task<std::shared_ptr<CloudVideoTabSeriesVideo>> nextInFolder(std::string fid) override {
    std::shared_ptr<BizEpisodeService> folder = m_folder;
    auto finding = folder->findNextVideo(std::move(fid));
    std::optional<CloudEpisodeFileInfo> next = co_await std::move(finding);
    // A record without a file id is no next episode.
    if (!next || textAt(*next->rawJson, video_manager_keys::kFid).empty())
      co_return std::shared_ptr<CloudVideoTabSeriesVideo>();
    co_return CloudVideoTabSeriesVideo::fromJson(*next->rawJson);
  }
  void reportAutoPlaySuccess(const JsonMap& bizArgs) override {
    videoStat().report(EpisodeStat::autoPlaySuccess, bizArgs);
  }

  VideoManagerEventObserver* observer() override { return m_folder.get(); }
  std::shared_ptr<DataService> dataService() const override { return m_series; }
  std::shared_ptr<BizEpisodeService> episodeService() const override { return m_folder; }

 private:
  std::shared_ptr<DataService> m_series;
  std::shared_ptr<BizEpisodeService> m_folder;
};

constexpr std::array<PartEntry<SidePanelSlot>, 5> kSidePanelParts{{
    {SidePanelSlot::seriesPanel, "SeriesPanel", &makePart<SeriesPanel>},
    {SidePanelSlot::aiSummaryPage, "VideoAiSummaryPage", &makePart<VideoAiSummaryPage>},
    {SidePanelSlot::coursewarePanel, "CoursewarePanel", &makePart<course::CoursewarePanel>},
    {SidePanelSlot::noteEntry, "NoteEntry", &makePart<note::NoteEntry>},
    {SidePanelSlot::notePanel, "NotePanel", &makePart<note::NotePanel>},
}};

}  // namespace

std::span<const PartEntry<SidePanelSlot>> featureSidePanelParts() {
  return kSidePanelParts;
}

void showFeatureToast(const std::string& text, PlayerToastKind kind) {
  ToastArgs args;
  switch (kind) {
    case PlayerToastKind::volume:
      args.type = ToastType::volume;
      break;
    case PlayerToastKind::speed:
      args.type = ToastType::speed;
      break;
    case PlayerToastKind::back:
      args.type = ToastType::back;
      break;
  }
  toastDetached(QString::fromStdString(text), std::move(args));
}

std::shared_ptr<VideoSeriesLists> makeFeatureSeriesLists(
    std::shared_ptr<DataService> series, std::shared_ptr<BizEpisodeService> folder) {
  if (!series) series = std::make_shared<DataService>();
  if (!folder) folder = std::make_shared<BizEpisodeService>();
  return std::make_shared<FeatureSeriesLists>(std::move(series), std::move(folder));
}

}  // namespace vorna

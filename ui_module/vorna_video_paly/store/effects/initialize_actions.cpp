/*
 * Prepares a video or audio source for playback and returns what the player needs to open it. For
 * a video, the per-file state is reset, one of three loaders (share preview, cloud file, local
 * file) fills the store, and the chosen entry is then read back from the store and turned into a
 * PlayInfo. The loaders return no data themselves, so the store is the link between the two
 * halves. A cancelled switch or an entry that cannot play ends in nullopt, while a source with
 * nothing to play throws before anything changes. The thunks at the end route store dispatches to
 * the current InitializeActions instance.
 */
#include "vorna_video_paly/store/effects/initialize_actions.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/common/ui_state.h"
#include "vorna_video_paly/biz/episode/episode_list_state.h"
#include "vorna_video_paly/biz/series/series_page_state.h"
#include "vorna_video_paly/biz/subtitle/video_subtitle_state.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/config/config.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/report/sorn_report.h"
#include "vorna_video_paly/report/video_report.h"
#include "vorna_video_paly/stat/stat_keys.h"
#include "vorna_video_paly/store/effects/effects_keys.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/effects/play_data.h"
#include "vorna_video_paly/store/effects/play_info_tasks.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/empty_slot.h"
#include "vorna_video_paly/utils/instance_slot.h"
#include "vorna_video_paly/utils/window_service.h"

namespace vorna {
namespace {

bool nonEmpty(const std::optional<std::string>& text) {
  return text && !text->empty();
}

// Must run before the new file's id reaches the store, since the stored id decides what is reset.
// Subtitles are cleared even when the same file is loaded again; document, course, note and
// summary state survive that case.
QCoro::Task<> resetPlayerInfo(Store& store, std::string fid) {
  co_await store.dispatch(resetVideoSubtitleState());
  if (fid == store.state().video.fid) co_return;
  co_await store.dispatch(resetVideoDocState());
  co_await store.dispatch(resetVideoCourseState());
  co_await store.dispatch(resetNote());
  co_await store.dispatch(cleanAISummary());
  // In the panel window style the series panel is shown or hidden again for the new file,
  // according to seriesEnable().
  if (store.state().window.windowStyle == WindowStyle::panel) {
    co_await store.dispatch(controlSeriesPanel(videoQueries().seriesEnable()));
  }
}

// The switch options may be null, which means the load cannot be cancelled. The flag is shared
// with the caller and can change during any co_await, so it is tested again after the wait.
QCoro::Task<> initializeFileInfo(Store& store, std::string fid,
                                 std::shared_ptr<VideoSwitchOption> switchOptions) {
  co_await store.dispatch(fileInfo(fid, switchOptions));
  if (switchOptions && switchOptions->isCancel) co_return;
  co_await videoCommands().initSeriesDataIfNeed(fid);
}

QCoro::Task<> initializeCloudPlayInfo(Store& store, std::string fid, MediaSource source,
                                      std::shared_ptr<VideoSwitchOption> switchOptions) {
  // File information comes before play information, and a cancel between the two saves the second
  // request.
  co_await initializeFileInfo(store, fid, switchOptions);
  if (switchOptions && switchOptions->isCancel) co_return;
  co_await store.dispatch(playInfo(fid, source.videoFromType, std::move(switchOptions)));
}

QCoro::Task<> initializeLocalPlayInfo(Store& store, std::string path) {
  const std::string name = getFileFullName(path);
  // A local file has no cloud record, so its name is taken from the path and used for the
  // statistics and the stored file information alike.
  bridge4uvo().baseParams(JsonMap{{std::string(effects_keys::kVMode), effects_keys::kPage},
                                  {std::string(effects_keys::kVTitle), name}});
  UpdateFileInfoAction file;
  file.pdirFid = std::string(effects_keys::kLocalParentFid);
  file.fid = std::string();
  file.fileName = name;
  file.fileSource = std::string(effects_keys::kLocalFileSource);
  store.dispatch(std::move(file));

  VideoList entry;
  // The status "raw" lets the entry pass the transcoding test in initializeVideoPlayInfo, just
  // like a finished cloud entry.
  entry.transStatus = std::string(effects_keys::kTransStatusRaw);
  entry.accessable = true;
  // The optional must hold a value before its url is set on the next line.
  entry.videoInfo = VideoInfo();
  entry.videoInfo->url = path;
  PlayDataContent play;
  play.data = std::vector<VideoList>{std::move(entry)};
  play.playCookies = desktopChannel().cookieText();
  // The single entry is stored as the final answer at once, because no request follows for a local
  // file.
  updatePlayData(store, PlayDataSource::localFile, PlayAnswer::final, false, std::move(play));
  // Nothing is awaited above; this statement is what makes the function a coroutine.
  co_return;
}

QCoro::Task<> initializeCloudPreviewPlayInfo(Store& store, MediaSource source) {
  const bool loaded = co_await store.dispatch(previewPlayInfo(source));
  // A failed preview leaves the stored file information and the episode list as they were.
  if (!loaded) co_return;
  const std::string fid = source.fid.value_or(std::string());
  UpdateFileInfoAction file;
  file.pdirFid = std::string();
  file.fid = fid;
  file.fileName = std::string();
  file.fileSource = std::string();
  store.dispatch(std::move(file));
  EpisodeUpdateListAction episodes;
  episodes.fid = fid;
  store.dispatch(std::move(episodes));
}

JsonMap functionStat(std::string_view d) {
  return JsonMap{{std::string(effects_keys::kC), effects_keys::kFunction},
                 {std::string(effects_keys::kD), d}};
}

// Missing data or a missing frame count reads as no preview; a count of 1 is enough.
bool hasHoverPreview(const std::optional<V2PlayData>& playData) {
  return playData && playData->seekPreviewData &&
         playData->seekPreviewData->totalFrameCount.value_or(0) >= 1;
}

// Nothing of this load will play: the error, and the video stands paused
// under it.
void dispatchNotPlayable(Store& store, int code) {
  // The error code is stored together with the cleared loading and transcoding flags, so the
  // loading state ends in the same action that reports the error.
  UpdateVideoLoadingStatusAction action;
  action.errorCode = code;
  action.isTranscoding = false;
  action.isLoading = false;
  store.dispatch(std::move(action));
  UpdateVideoStateAction paused;
  paused.isPlaying = false;
  store.dispatch(paused);
}

// A cloud video has loaded in place of another one: asks whether it
// supports courseware, and makes the note available for a file of the
// signed-in user (not for a share preview). Neither holds up the playback.
VideoFeatureSetup& featureSetup() {
  // Built on first use, so installation and the probes below work whatever the order of static
  // initialisation.
  static VideoFeatureSetup held;
  return held;
}

void setupVideoFeatures(Store& store, const MediaSource& source) {
  const VideoFeatureSetup& setup = featureSetup();
  // An uninstalled hook is reported and skipped, and the other one still gets its turn.
  if (setup.checkCourseSupport) {
    tulo::spawn(store.dispatch(setup.checkCourseSupport()));
  } else {
    reportEmptySlot("VideoFeatureSetup.checkCourseSupport");
  }
  if (source.isSharePreview) return;
  if (!setup.setupNoteAvailability) {
    reportEmptySlot("VideoFeatureSetup.setupNoteAvailability");
    return;
  }
  // Takes the id from the store, which the caller has just checked to be the id of this source. A
  // source without a note id passes an empty string.
  tulo::spawn(store.dispatch(
      setup.setupNoteAvailability(store.state().video.fid, source.noteId.value_or(std::string()))));
}

// Registers the probes during static initialisation. They look at the slots only when they are
// called, so hooks installed later are seen.
[[maybe_unused]] const bool kFeatureSetupSlots = internal::registerSlotProbes({
    {"VideoFeatureSetup.checkCourseSupport",
     [] { return static_cast<bool>(featureSetup().checkCourseSupport); }},
    {"VideoFeatureSetup.setupNoteAvailability",
     [] { return static_cast<bool>(featureSetup().setupNoteAvailability); }},
});

}  // namespace

// Replaces both hooks together: one left empty in `setup` is unset even if it was installed
// before.
void installVideoFeatureSetup(VideoFeatureSetup setup) {
  featureSetup() = std::move(setup);
}

QCoro::Task<std::optional<PlayInfo>> InitializeActions::initializeVideoPlayInfo(
    Store& store, MediaSource& source, std::shared_ptr<VideoSwitchOption> switchOptions) {
  const std::string fid = source.fid.value_or(std::string());
  const bool preview = source.isSharePreview;
  const bool local = source.isLocalVideo();
  // Checked first, so that a source without anything to play changes nothing.
  if (!preview && fid.empty() && !local)
    throw std::invalid_argument(effects_keys::kInvalidPlayInfo.data());

  videoReport().apiReportPre(source.fid, source.filePath);
  // The per-video panels start afresh only when the file changes.
  const bool otherFile = fid != store.state().video.fid;
  co_await resetPlayerInfo(store, fid);
  // The order of the tests matters: a share preview counts as a preview even when it has a file
  // id, and only a cloud file is split by whether the file changed.
  const PlayDataSource from = preview     ? PlayDataSource::sharePreview
                              : local     ? PlayDataSource::localFile
                              : otherFile ? PlayDataSource::otherCloudFile
                                          : PlayDataSource::cloudFile;
  // Sets the play data to "not yet answered" before the load starts, after the reset above has
  // finished.
  updatePlayData(store, from, PlayAnswer::notYet, false);
  if (preview) {
    co_await initializeCloudPreviewPlayInfo(store, source);
  } else if (!fid.empty()) {
    co_await initializeCloudPlayInfo(store, fid, source, switchOptions);
  } else {
    // Reached only with an empty file id and no preview, where the check at the top has let
    // through local videos only. The dereference relies on isLocalVideo() implying a file path.
    co_await initializeLocalPlayInfo(store, *source.filePath);
  }
  // A cancelled load stops before the title, the statistics and the caller's source are touched.
  if (switchOptions && switchOptions->isCancel) co_return std::nullopt;
  // The id in the store shows whether this load really took effect. After a load that failed to
  // store its file, or one overtaken by another, no feature setup starts.
  if (otherFile && !local && !fid.empty() && store.state().video.fid == fid)
    setupVideoFeatures(store, source);

  // A copy, not a reference: setTitle below suspends, and the store may change meanwhile. Title,
  // position, cookies and entry thus come from the same moment.
  const VideoState video = store.state().video;
  if (!video.data || video.data->empty()) co_return std::nullopt;
  // With 3 entries the valid indexes are 0 to 2. An index of 3 or -1 gives an empty entry, which
  // reports "unknown" for quality and status and ends at the missing address below.
  const bool inRange = video.defaultIdx >= 0 && video.defaultIdx < int(video.data->size());
  const VideoList entry = inRange ? (*video.data)[video.defaultIdx] : VideoList();
  const std::string quality = entry.resolution().value_or(std::string(effects_keys::kUnknown));
  bridge4uvo().baseParams(
      JsonMap{{std::string(effects_keys::kQuality), quality},
              {std::string(effects_keys::kQualityStatus),
               entry.transStatus.value_or(std::string(effects_keys::kUnknown))}});
  // The quality parameters are already set here, but the window title and the exposures are left
  // out for a video that is still transcoding.
  if (entry.transStatus == effects_keys::kTransStatusTranscoding) {
    dispatchNotPlayable(store, effects_keys::kTranscodingCode);
    co_return std::nullopt;
  }

  std::string title =
      video.fileName.empty() ? std::string(WindowService::kDefaultTitle) : video.fileName;
  co_await windowService().setTitle(std::move(title));
  JsonMap panel = functionStat(effects_keys::kResolutionPanel);
  panel[std::string(effects_keys::kResolutionList)] = CommonUtil::listToString(*video.data);
  panel[std::string(effects_keys::kResolutionNum)] = static_cast<std::int64_t>(video.data->size());
  panel[std::string(effects_keys::kResolutionName)] = quality;
  panel[std::string(effects_keys::kPosition)] = effects_keys::kSide;
  bridge4uvo().exposure(std::string(effects_keys::kResolutionPanel), std::move(panel));
  bridge4uvo().exposure(std::string(effects_keys::kTop), functionStat(effects_keys::kTop));
  bridge4uvo().exposure(std::string(effects_keys::kPicture), functionStat(effects_keys::kPicture));
  bridge4uvo().others(std::string(stat_keys::kCustomEventId),
                      std::string(effects_keys::kPlayPreview),
                      JsonMap{{std::string(effects_keys::kPreviewResult),
                               hasHoverPreview(store.state().video.playData) ? "1" : "0"}});
  sornReport().apiInitReport();

  const std::string url =
      entry.videoInfo ? entry.videoInfo->url.value_or(std::string()) : std::string();
  // Tested after the exposures and the init report, so these are sent even when the chosen entry
  // has no address.
  if (url.empty()) {
    dispatchNotPlayable(store, effects_keys::kNoUrlCode);
    co_return std::nullopt;
  }
  // Writes the resume point back into the caller's source, as text: a last play time of 75 becomes
  // "75". The PlayInfo below carries the same value as a number.
  source.position = std::to_string(video.lastPlayTime);
  source.fileName = video.fileName;
  PlayInfo info;
  info.url = url;
  info.position = video.lastPlayTime;
  info.title = video.fileName;
  info.headers = {{std::string(effects_keys::kCookieHeader), video.playCookies},
                  {std::string(effects_keys::kRefererHeader), Config::vornaUrl()}};
  info.supportsFormat = entry.supportsFormat.value_or(std::string());
  co_return info;
}

QCoro::Task<std::optional<AudioRequestData>> InitializeActions::initializeAudioInfo(
    Store& store, MediaSource source) {
  // A missing id and an empty one are refused alike, before any report or request is made.
  if (!nonEmpty(source.fid)) throw std::invalid_argument("audio source without a file id");
  const std::string fid = *source.fid;
  videoReport().apiReportPre(fid, std::nullopt);
  std::optional<AudioRequestData> data = co_await store.dispatch(audioInfo(fid));
  // The play list is requested only when the answer names a file. The init report is sent either
  // way, and the caller receives an empty optional when there was no answer.
  if (data && nonEmpty(data->fid)) {
    co_await store.dispatch(audioPlayList(*data, store.state().audio.requestPlaylist));
    bridge4uvo().baseParams(JsonMap{{std::string(effects_keys::kFid), *data->fid}});
  }
  sornReport().apiInitReport();
  co_return data;
}

InitializeActions& InitializeActions::instance() {
  return internal::InstanceSlot<InitializeActions, InitializeActions>::get();
}
void InitializeActions::setInstance(std::shared_ptr<InitializeActions> actions) {
  internal::InstanceSlot<InitializeActions, InitializeActions>::set(std::move(actions));
}

// The source is captured by value, so the caller's copy may go away before the thunk runs. The
// instance is looked up at run time, so one set in the meantime is used.
ThunkOf<std::optional<AudioRequestData>> initializeAudioInfo(MediaSource source) {
  return ThunkOf<std::optional<AudioRequestData>>{
      "initializeAudioInfo", [source](Store& store) {
        return InitializeActions::instance().initializeAudioInfo(store, source);
      }};
}

Thunk resetVideoPlayerInfo(std::string fid) {
  // The lambda itself is not a coroutine. The id is copied into the frame of resetPlayerInfo, so
  // the running task does not depend on the lambda staying alive.
  return Thunk{"resetVideoPlayerInfo", [fid](Store& store) { return resetPlayerInfo(store, fid); }};
}

// Captures the source by reference, because the load writes the position and file name back into
// it. The caller must keep it alive until the task has finished, not just until the dispatch
// returns.
ThunkOf<std::optional<PlayInfo>> initializeVideoPlayInfo(
    MediaSource& source, std::shared_ptr<VideoSwitchOption> switchOptions) {
  return ThunkOf<std::optional<PlayInfo>>{
      "initializeVideoPlayInfo", [&source, switchOptions](Store& store) {
        return InitializeActions::instance().initializeVideoPlayInfo(store, source, switchOptions);
      }};
}

}  // namespace vorna

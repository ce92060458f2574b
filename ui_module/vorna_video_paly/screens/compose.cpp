// The composition root: what the lower layers of the package leave to the
// layers above them, filled in one call. The features' bodies of the store's
// side panel tasks, what a newly loaded video starts in the features, where
// the play-information requests and the desktop channel leave what they
// learn, what the play-timing reports read of the video being played, the
// side panel's parts, the player's toast, the video manager's series lists,
// picture-in-picture's thunks, the bridge's host events and pin cancel, the
// two screens and the key controller.
#include "vorna_video_paly/screens/compose.h"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "vorna_video_paly/apis/index.h"
#include "vorna_video_paly/biz/ai/ai_summary_actions.h"
#include "vorna_video_paly/biz/common/ui_state.h"
#include "vorna_video_paly/biz/courseware/course_actions.h"
#include "vorna_video_paly/biz/note/note_actions.h"
#include "vorna_video_paly/biz/pic_in_pic/pip_control.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/bridge/bridge_keys.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/report/video_report.h"
#include "vorna_video_paly/screens/feature_parts.h"
#include "vorna_video_paly/screens/host_events.h"
#include "vorna_video_paly/screens/screens.h"
#include "vorna_video_paly/store/actions.h"
#include "vorna_video_paly/store/effects/controller/key_controller.h"
#include "vorna_video_paly/store/effects/initialize_actions.h"
#include "vorna_video_paly/store/effects/manager/video_series_lists.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/request.h"
#include "vorna_video_paly/utils/window_service.h"
#include "vorna_video_paly/widgets/audio_paly/audio_player.h"
#include "vorna_video_paly/widgets/video_paly/video.h"

namespace vorna {
namespace {

void installSidePanelBodies() {
  SidePanelTasks tasks;
  tasks.closeNotePanel = note::closeNotePanel().run;
  tasks.cleanAISummary = ai::cleanAISummary().run;
  tasks.resetVideoCourseState = [](Store& store) { return course::resetVideoCourseState(store); };
  tasks.resetNote = note::resetNote().run;
  tasks.checkOpenPanelCourse = [](Store& store) { return course::checkOpenPanelCourse(store); };
  tasks.openAISummary = ai::openAISummary().run;
  installSidePanelTasks(std::move(tasks));
}

void installVideoFeatureSteps() {
  VideoFeatureSetup setup;
  setup.checkCourseSupport = [] { return course::checkCourseSupport(); };
  setup.setupNoteAvailability = [](std::string fid, std::string noteId) {
    return note::setupNoteAvailability(std::move(fid), std::move(noteId));
  };
  installVideoFeatureSetup(std::move(setup));
}

void installPlayInfoSteps() {
  PlayInfoSink sink;
  sink.storeFid = [] { return store().state().video.fid; };
  sink.showTranscoding = [] {
    UpdateVideoLoadingStatusAction transcoding;
    transcoding.isTranscoding = true;
    transcoding.isLoading = false;
    store().dispatch(std::move(transcoding));
  };
  installPlayInfoSink(std::move(sink));
}

void installChannelSteps() {
  installCookieSink([](const std::string& cookieText) {
    DioService::instance().setCookies(DioService::BASE_URL(), cookieText);
  });
  installUserSink([](ChannelUser user) {
    UpdateUserInfoAction action;
    action.isLogin = user.isLogin;
    action.uid = std::move(user.uid);
    action.cookies = std::move(user.cookies);
    action.userInfo = std::move(user.userInfo);
    store().dispatch(std::move(action));
  });
  installPlayedVideo([] {
    const VideoState& video = store().state().video;
    PlayedVideo played;
    played.fid = video.fid;
    played.fileName = video.fileName;
    // The resolution entry being played, when the index lies inside the list.
    if (video.data && video.defaultIdx >= 0 &&
        static_cast<std::size_t>(video.defaultIdx) < video.data->size()) {
      const auto& info = (*video.data)[static_cast<std::size_t>(video.defaultIdx)].videoInfo;
      played.hasEntry = true;
      played.audioCodec = info && info->audio ? info->audio->codec : std::nullopt;
      played.videoCodec = info ? info->codec : std::nullopt;
    }
    return played;
  });
}

// The window's always-on-top dropped for a main-window ask, when it is on
// top; the window service pins it again at the next focus.
QCoro::Task<> cancelWindowPin() {
  WindowService& window = windowService();
  // Named: g++ 12 frees the frame of a task awaited in a condition too early.
  auto askPinTop = window.isPinTop();
  if (!co_await std::move(askPinTop)) co_return;
  VnConsole::info(bridge_keys::lines::kCancelPin);
  window.isPinCancelled = true;
  co_await window.pinTop(false);
}

void installBridgeSteps() {
  installHostEvents(packageHostEvents());
  installCancelPin(&cancelWindowPin);
}

void installFeatureParts() {
  installSidePanelParts(featureSidePanelParts());
  installPlayerToast(&showFeatureToast);
  installVideoSeriesLists(&makeFeatureSeriesLists);
  installPipSteps({.enter = &enterPipStyle, .exit = &exitPipStyle});
}

template <class View>
std::unique_ptr<QWidget> makeScreen() {
  return std::make_unique<View>();
}

constexpr std::array<ScreenEntry, 2> kScreens{{
    {Screen::video, "Video", &makeScreen<Video>},
    {Screen::audioPlayer, "AudioPlayer", &makeScreen<AudioPlayer>},
}};

void installWindowParts() {
  installScreens(kScreens);
  KeyControllerFace::setInstance(sharedKeyboardManager());
}

}  // namespace

void composePackage() {
  installSidePanelBodies();
  installVideoFeatureSteps();
  installPlayInfoSteps();
  installChannelSteps();
  installBridgeSteps();
  installFeatureParts();
  installWindowParts();
}

}  // namespace vorna

// The composition root's table of what the lower layers of the package leave
// to the layers above them: the features' bodies of the store's side panel
// tasks, what a newly loaded video starts in the features, where the
// play-information requests and the desktop channel leave what they learn,
// and what the play-timing reports read of the video being played.
// Installed when the package loads, before main, so that the window and every
// program that links the package run with the same bodies; the build links
// this unit into each of them (nothing names it).
#include <cstddef>
#include <optional>
#include <utility>

#include "vorna_video_paly/apis/index.h"
#include "vorna_video_paly/biz/ai/ai_summary_actions.h"
#include "vorna_video_paly/biz/common/ui_state.h"
#include "vorna_video_paly/biz/courseware/course_actions.h"
#include "vorna_video_paly/biz/note/note_actions.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/report/video_report.h"
#include "vorna_video_paly/store/actions.h"
#include "vorna_video_paly/store/effects/initialize_actions.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"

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
    PlayedVideo played{video.fid, video.fileName};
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

[[maybe_unused]] const bool kInstalled = [] {
  installSidePanelBodies();
  installVideoFeatureSteps();
  installPlayInfoSteps();
  installChannelSteps();
  return true;
}();

}  // namespace
}  // namespace vorna

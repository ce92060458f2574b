#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "installed.h"
#include "journal.h"
#include "vorna_video_paly/store/actions.h"
#include "vorna_video_paly/store/effects/controller/caspen_controller.h"
#include "vorna_video_paly/store/effects/initialize_actions.h"
#include "vorna_video_paly/store/effects/manager/audio_manager.h"

// Recording fakes of the playback state store's services that the
// foundation calls. Each records its calls, as "name(arguments)" texts, in
// `calls` and, when given one, in a shared Journal.
namespace app_test {

// Base of the fakes below: one place that writes a call down.
class CallRecorder {
 public:
  explicit CallRecorder(Journal* journal) : m_journal(journal) {}
  std::vector<std::string> calls;

 protected:
  void record(std::string call) {
    note(m_journal, call);
    calls.push_back(std::move(call));
  }

 private:
  Journal* m_journal;
};

// Every thunk finishes at once after recording its name and arguments.
class RecordingStoreThunks final : public vorna::StoreThunks, public CallRecorder {
 public:
  explicit RecordingStoreThunks(Journal* journal = nullptr) : CallRecorder(journal) {}

  QCoro::Task<> updateWindowState(vorna::Store& store, vorna::WindowStateUpdate update) override;
  QCoro::Task<> changeFullScreen(vorna::Store& store) override;
  QCoro::Task<> foldPanel(vorna::Store& store) override;
  QCoro::Task<> maximize(vorna::Store& store, bool on) override;
  QCoro::Task<> exitApp(vorna::Store& store) override;
  QCoro::Task<> pinTop(vorna::Store& store, bool pin) override;
  QCoro::Task<> handleBeforeClose(vorna::Store& store) override;
  QCoro::Task<> cleanCacheAndClose(vorna::Store& store) override;
  QCoro::Task<> enterPip(vorna::Store& store) override;
  QCoro::Task<> exitPip(vorna::Store& store) override;

  std::vector<vorna::WindowStateUpdate> windowUpdates;
  // cleanCacheAndClose then closes the window, as the store's does.
  bool closesWindow = false;
};
using StoreThunksScope = Installed<RecordingStoreThunks, &vorna::StoreThunks::setInstance>;

class RecordingAudioManager final : public vorna::AudioManager, public CallRecorder {
 public:
  explicit RecordingAudioManager(Journal* journal = nullptr) : CallRecorder(journal) {}

  void observer() override { record("observer"); }
  void _checkNotifyPlayerEvent(const std::string& name, const vorna::JsonMap& data) override;
  void pause() override { record("pause"); }
  void seekTo(int seconds, bool dragging) override;
  void handleSpeed(std::optional<double> rate) override;
  void handleVolume(std::optional<double> volume) override;
};
using AudioManagerScope = Installed<RecordingAudioManager, &vorna::AudioManager::setInstance>;

// Has no player unless a test gives it one; create() answers `created`.
class RecordingCaspenController final : public vorna::CaspenController, public CallRecorder {
 public:
  explicit RecordingCaspenController(Journal* journal = nullptr) : CallRecorder(journal) {}

  std::shared_ptr<vorna::LumbraPlayerController> player() const override { return currentPlayer; }
  bool isPrepared() const override { return prepared; }
  bool isPlaying() const override { return playing; }
  void play() override { record("play"); }
  void pause() override {
    record("pause");
    playing = false;
  }
  QCoro::Task<std::shared_ptr<vorna::LumbraPlayerController>> create(
      std::string url, bool isLocalFile, bool autoPlay, vorna::TextMap headers,
      vorna::TextMap options, std::optional<int> startPosition) override;
  QCoro::Task<> destroy() override;
  QCoro::Task<> setOption(std::string name, std::string value) override;
  QCoro::Task<> setGlobalOption(std::string name, std::string value) override;

  std::shared_ptr<vorna::LumbraPlayerController> currentPlayer;
  std::shared_ptr<vorna::LumbraPlayerController> created;
  bool prepared = false;
  // The video plays; a pause ends it.
  bool playing = false;
  std::vector<vorna::TextMap> createdOptions;
};
using CaspenControllerScope =
    Installed<RecordingCaspenController, &vorna::CaspenController::setInstance>;

// Records each audio-information load and answers `audio`, and each
// video play-information load and answers `playInfo` (nothing unless a test
// sets them).
class RecordingInitializeActions final : public vorna::InitializeActions, public CallRecorder {
 public:
  explicit RecordingInitializeActions(Journal* journal = nullptr) : CallRecorder(journal) {}

  QCoro::Task<std::optional<vorna::AudioRequestData>> initializeAudioInfo(
      vorna::Store& store, vorna::MediaSource source) override;
  // Records "initializeVideoPlayInfo(<fid>)", runs `whileLoading` (what the
  // load's tasks put into the store, such as a failure) and answers
  // `playInfo`.
  QCoro::Task<std::optional<vorna::PlayInfo>> initializeVideoPlayInfo(
      vorna::Store& store, vorna::MediaSource& source,
      std::shared_ptr<vorna::VideoSwitchOption> switchOptions) override;

  std::optional<vorna::AudioRequestData> audio;
  std::vector<vorna::MediaSource> audioSources;
  std::optional<vorna::PlayInfo> playInfo;
  std::function<void(vorna::Store&)> whileLoading;
  std::vector<vorna::MediaSource> videoSources;
  std::vector<std::shared_ptr<vorna::VideoSwitchOption>> videoSwitchOptions;
};
using InitializeActionsScope =
    Installed<RecordingInitializeActions, &vorna::InitializeActions::setInstance>;

// Claims the keys listed in `playerKeys`.
class RecordingKeyController final : public vorna::KeyControllerFace, public CallRecorder {
 public:
  explicit RecordingKeyController(Journal* journal = nullptr) : CallRecorder(journal) {}
  bool interceptHanlde(const std::string& keyId) override;

  std::vector<std::string> playerKeys;
};
using KeyControllerScope = Installed<RecordingKeyController, &vorna::KeyControllerFace::setInstance>;

}  // namespace app_test

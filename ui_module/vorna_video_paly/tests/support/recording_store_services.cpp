/*
 * Bodies of fakes that stand in for the playback store's services. An override turns its call into
 * one text and passes it to CallRecorder::record, which writes it to the journal and then to
 * `calls`; arguments that don't fit in a text go into public vectors. Answers come from public
 * fields that a test fills beforehand. A QCoro::Task starts running when called, so the text is
 * written even before the caller awaits it. Only cleanCacheAndClose can await something else.
 */
#include "recording_store_services.h"

#include <fmt/format.h>

#include <algorithm>

#include "vorna_video_paly/utils/window_service.h"

namespace app_test {

// The text holds just the name; the update itself goes to `windowUpdates`, whose entry i belongs
// to the i-th "updateWindowState" in `calls`.
QCoro::Task<> RecordingStoreThunks::updateWindowState(vorna::Store&,
                                                      vorna::WindowStateUpdate update) {
  windowUpdates.push_back(update);
  record("updateWindowState");
  co_return;
}
QCoro::Task<> RecordingStoreThunks::changeFullScreen(vorna::Store&) {
  record("changeFullScreen");
  co_return;
}
QCoro::Task<> RecordingStoreThunks::foldPanel(vorna::Store&) {
  record("foldPanel");
  co_return;
}
QCoro::Task<> RecordingStoreThunks::maximize(vorna::Store&, bool on) {
  record(fmt::format("maximize({})", on));
  co_return;
}
QCoro::Task<> RecordingStoreThunks::exitApp(vorna::Store&) {
  record("exitApp");
  co_return;
}
QCoro::Task<> RecordingStoreThunks::pinTop(vorna::Store&, bool pin) {
  record(fmt::format("pinTop({})", pin));
  co_return;
}
QCoro::Task<> RecordingStoreThunks::handleBeforeClose(vorna::Store&) {
  record("handleBeforeClose");
  co_return;
}
QCoro::Task<> RecordingStoreThunks::cleanCacheAndClose(vorna::Store&) {
  record("cleanCacheAndClose");
  // The name is recorded first, so in a shared journal it stands before whatever the close writes.
  // With `closesWindow` off the window service is not touched.
  if (closesWindow) co_await vorna::windowService().close();
}
QCoro::Task<> RecordingStoreThunks::enterPip(vorna::Store&) {
  record("enterPip");
  co_return;
}
QCoro::Task<> RecordingStoreThunks::exitPip(vorna::Store&) {
  record("exitPip");
  co_return;
}

void RecordingAudioManager::_checkNotifyPlayerEvent(const std::string& name,
                                                    const vorna::JsonMap& data) {
  record(fmt::format("_checkNotifyPlayerEvent({}, {})", name, vorna::Json(data).dump()));
}
void RecordingAudioManager::seekTo(int seconds, bool dragging) {
  record(fmt::format("seekTo({}, {})", seconds, dragging));
}
void RecordingAudioManager::handleSpeed(std::optional<double> rate) {
  record(rate ? fmt::format("handleSpeed({})", *rate) : "handleSpeed(none)");
}
void RecordingAudioManager::handleVolume(std::optional<double> volume) {
  record(volume ? fmt::format("handleVolume({})", *volume) : "handleVolume(none)");
}

// The headers are dropped and the options kept apart in `createdOptions`, so neither shows in the
// text: a.mp4, local, no autoplay, start 30 gives "create(a.mp4, true, false, 30)", and no start
// position gives "none" last.
QCoro::Task<std::shared_ptr<vorna::LumbraPlayerController>> RecordingCaspenController::create(
    std::string url, bool isLocalFile, bool autoPlay, vorna::TextMap, vorna::TextMap options,
    std::optional<int> startPosition) {
  createdOptions.push_back(std::move(options));
  record(fmt::format("create({}, {}, {}, {})", url, isLocalFile, autoPlay,
                     startPosition ? std::to_string(*startPosition) : "none"));
  // From here player() answers the new player. `prepared` and `playing` stay as the test set them,
  // even with autoPlay on.
  currentPlayer = created;
  co_return created;
}
QCoro::Task<> RecordingCaspenController::destroy() {
  record("destroy");
  co_return;
}
QCoro::Task<> RecordingCaspenController::setOption(std::string name, std::string value) {
  record(fmt::format("setOption({}, {})", name, value));
  co_return;
}
QCoro::Task<> RecordingCaspenController::setGlobalOption(std::string name, std::string value) {
  record(fmt::format("setGlobalOption({}, {})", name, value));
  co_return;
}

QCoro::Task<std::optional<vorna::AudioRequestData>> RecordingInitializeActions::initializeAudioInfo(
    vorna::Store&, vorna::MediaSource source) {
  // Reads the fid before the next line moves `source` away.
  record(fmt::format("initializeAudioInfo({})", source.fid.value_or("none")));
  audioSources.push_back(std::move(source));
  // A copy: co_return moves from an lvalue it is given.
  co_return std::optional<vorna::AudioRequestData>(audio);
}

QCoro::Task<std::optional<vorna::PlayInfo>> RecordingInitializeActions::initializeVideoPlayInfo(
    vorna::Store& store, vorna::MediaSource& source,
    std::shared_ptr<vorna::VideoSwitchOption> switchOptions) {
  record(fmt::format("initializeVideoPlayInfo({})", source.fid.value_or("none")));
  // A copy, because the caller owns `source` and may change it after the load.
  videoSources.push_back(source);
  videoSwitchOptions.push_back(std::move(switchOptions));
  // Runs before `playInfo` is read, so the hook can still set the answer. The check matters:
  // calling an empty std::function throws.
  if (whileLoading) whileLoading(store);
  co_return std::optional<vorna::PlayInfo>(playInfo);
}

// The key is recorded whether claimed or not. An id must match an entry exactly, and an empty
// `playerKeys` claims none.
bool RecordingKeyController::interceptHanlde(const std::string& keyId) {
  record(fmt::format("interceptHanlde({})", keyId));
  return std::find(playerKeys.begin(), playerKeys.end(), keyId) != playerKeys.end();
}

}  // namespace app_test

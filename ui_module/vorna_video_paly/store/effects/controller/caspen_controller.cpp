#include "vorna_video_paly/store/caspen_controller.h"

#include "vexo_video_plugin/api/player_controller.h"
#include "vorna_video_paly/utils/instance_slot.h"

namespace vorna {

struct CaspenController::State {
  std::shared_ptr<LumbraPlayerController> player;
  TextMap pendingOptions;
};

CaspenController::CaspenController() : m_state(std::make_unique<State>()) {}
CaspenController::~CaspenController() = default;

std::shared_ptr<LumbraPlayerController> CaspenController::player() const {
  return m_state->player;
}
bool CaspenController::isPrepared() const {
  return m_state->player && m_state->player->isPrepared();
}
void CaspenController::play() {}
void CaspenController::pause() {}
void CaspenController::smartPlay() {}
QCoro::Task<> CaspenController::seekTo(int) {
  co_return;
}
QCoro::Task<> CaspenController::setVolume(double) {
  co_return;
}
QCoro::Task<> CaspenController::setSpeed(double) {
  co_return;
}
QCoro::Task<> CaspenController::setMute() {
  co_return;
}
QCoro::Task<> CaspenController::selectSubtitle(int) {
  co_return;
}
QCoro::Task<std::chrono::milliseconds> CaspenController::getPosition() {
  co_return std::chrono::milliseconds(0);
}
QCoro::Task<std::chrono::milliseconds> CaspenController::getDuration() {
  co_return std::chrono::milliseconds(0);
}
std::string CaspenController::getMetaData() const {
  return {};
}
QCoro::Task<std::shared_ptr<LumbraPlayerController>> CaspenController::create(std::string, bool,
                                                                              bool, TextMap,
                                                                              TextMap,
                                                                              std::optional<int>) {
  co_return std::shared_ptr<LumbraPlayerController>();
}
QCoro::Task<std::shared_ptr<LumbraPlayerController>> CaspenController::createVideo(
    MediaSource, TextMap, std::optional<PlayInfo>) {
  co_return std::shared_ptr<LumbraPlayerController>();
}
QCoro::Task<std::shared_ptr<LumbraPlayerController>> CaspenController::createAudio(MediaSource,
                                                                                   TextMap,
                                                                                   TextMap) {
  co_return m_state->player;
}
QCoro::Task<> CaspenController::setDataSource(std::string, MediaSource, TextMap, TextMap,
                                              SetDataSourceArgs) {
  if (!m_state->player) throw NoPlayerError();
  co_return;
}
QCoro::Task<> CaspenController::destroy() {
  co_return;
}
QCoro::Task<> CaspenController::_caspenInitialization() {
  co_return;
}
QCoro::Task<> CaspenController::setOption(std::string name, std::string value) {
  if (!m_state->player) m_state->pendingOptions[name] = value;
  co_return;
}
QCoro::Task<> CaspenController::setGlobalOption(std::string, std::string) {
  co_return;
}
QCoro::Task<std::string> CaspenController::getOption() {
  if (!m_state->player) throw NoPlayerError();
  co_return std::string();
}
QCoro::Task<bool> CaspenController::getCurrentVideoFrame(std::string) {
  if (!m_state->player) throw NoPlayerError();
  co_return false;
}
QCoro::Task<> CaspenController::pruneCacheOnPlay() {
  co_return;
}
QCoro::Task<> CaspenController::initCaspenCachePath() {
  co_return;
}
void CaspenController::bridgeVideoStart(const MediaSource&) {}

CaspenController& CaspenController::instance() {
  return internal::InstanceSlot<CaspenController, CaspenController>::get();
}
void CaspenController::setInstance(std::shared_ptr<CaspenController> controller) {
  internal::InstanceSlot<CaspenController, CaspenController>::set(std::move(controller));
}

}  // namespace vorna

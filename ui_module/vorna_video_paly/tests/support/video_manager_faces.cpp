/*
 * Records the commands issued by the code under test and answers its queries from optional
 * overrides, falling back to a real manager held behind the fake. Counters and lists fill on every
 * call, while the journal takes only the calls a test selected. The free functions at the end
 * prepare a fake for start-up tests and register or clear it as the global instances, which the
 * scope class does for its lifetime.
 */
#include "video_manager_faces.h"

namespace app_test {

FakeVideoManager::FakeVideoManager(Journal* journal, std::string journalPrefix)
    : m_manager(std::make_shared<vorna::VideoManager>()),
      m_journal(journal),
      m_journalPrefix(std::move(journalPrefix)) {}

// The filter looks at the bare name, not the entry: with switchVideo selected, the entry
// "switchVideo f1" is written after the prefix.
void FakeVideoManager::note(const std::string& name, const std::string& entry) {
  if (journaled.count(name)) app_test::note(m_journal, m_journalPrefix + entry);
}

// ---- Commands ----

void FakeVideoManager::launch() {
  ++launchCount;
  note("launch", "launch");
  // Runs last, so a launch that throws from here has already been counted and journaled.
  if (onLaunch) onLaunch();
}

QCoro::Task<> FakeVideoManager::createPlayer() {
  ++createPlayers;
  note("createPlayer", observers().empty() ? "createPlayer" : "createPlayer(observed)");
  co_return;
}

QCoro::Task<bool> FakeVideoManager::switchVideo(std::string fid, vorna::SwitchVideoArgs args) {
  // The entry is built before fid is moved into the record on the next line.
  note("switchVideo", "switchVideo " + fid);
  return recordSwitch(std::move(fid), std::move(args));
}

QCoro::Task<> FakeVideoManager::initSeriesDataIfNeed(std::string fid) {
  note("initSeriesDataIfNeed", "initSeriesDataIfNeed " + fid);
  seriesDataRequests.push_back(std::move(fid));
  co_return;
}

void FakeVideoManager::play() {
  ++plays;
  note("play", "play");
}

void FakeVideoManager::pause() {
  ++pauses;
  note("pause", "pause");
}

void FakeVideoManager::smartPlay() {
  ++smartPlays;
  note("smartPlay", "smartPlay");
}

void FakeVideoManager::seekTo(int position, std::optional<vorna::SeekFrom> from) {
  // Seeks go to this list alone; adding seekTo to the journaled names writes nothing.
  seeks.emplace_back(position, from);
}

void FakeVideoManager::seekByKey(int position) {
  keySeeks.push_back(position);
}

QCoro::Task<> FakeVideoManager::handleVolume(double volume) {
  volumes.push_back(volume);
  // The journal drops the fraction, so 45.7 reads handleVolume(45); the list keeps the exact
  // value.
  note("handleVolume", "handleVolume(" + std::to_string(static_cast<int>(volume)) + ")");
  co_return;
}

QCoro::Task<> FakeVideoManager::handleMute(double volume) {
  mutes.push_back(volume);
  co_return;
}

void FakeVideoManager::handleSpeed(std::optional<double> speed,
                                   std::optional<std::string> speedType) {
  speeds.emplace_back(speed, std::move(speedType));
}

void FakeVideoManager::handleFullScreen() {
  ++fullScreenToggles;
  note("handleFullScreen", "handleFullScreen");
}

QCoro::Task<bool> FakeVideoManager::getCurrentVideoFrame(std::string path) {
  framePaths.push_back(std::move(path));
  co_return false;
}

void FakeVideoManager::skipNextAutoPlay() {
  ++autoPlaySkips;
}

void FakeVideoManager::reportStopWithoutPlayer() {
  ++stopsWithoutPlayer;
}

void FakeVideoManager::reportPlayProgress(std::optional<int> pos) {
  reportedPositions.push_back(pos);
  note("reportPlayProgress", "reportPlayProgress");
}

// ---- Queries ----

bool FakeVideoManager::isPrepared() const {
  return prepared ? *prepared : m_manager->isPrepared();
}
bool FakeVideoManager::isPlaying() const {
  return playing ? *playing : m_manager->isPlaying();
}
std::chrono::microseconds FakeVideoManager::duration() const {
  // The override is in milliseconds and widens to microseconds: 1500 answers 1,500,000.
  return durationMs ? std::chrono::milliseconds(*durationMs) : m_manager->duration();
}
std::chrono::microseconds FakeVideoManager::playPos() const {
  return playPosition ? *playPosition : m_manager->playPos();
}
int FakeVideoManager::positionInSeconds() const {
  // Whole seconds, cut rather than rounded: 1999 ms answers 1. playPos has its own override and
  // does not follow this one.
  return positionMs ? static_cast<int>(*positionMs / 1000) : m_manager->positionInSeconds();
}
int FakeVideoManager::durationInSeconds() const {
  return durationSeconds ? *durationSeconds : m_manager->durationInSeconds();
}
bool FakeVideoManager::seriesEnable() const {
  return seriesEnabled ? *seriesEnabled : m_manager->seriesEnable();
}
bool FakeVideoManager::useSeriesData() const {
  return seriesData ? *seriesData : m_manager->useSeriesData();
}
std::optional<std::string> FakeVideoManager::userSelectOptionsKey() const {
  // A separate flag decides here because an empty optional is itself a valid answer, meaning no
  // saved choice.
  return scriptsOptions ? scriptedOptionsKey : m_manager->userSelectOptionsKey();
}
std::optional<vorna::VideoUserInheritOptions> FakeVideoManager::userSelectOptions() const {
  return scriptsOptions ? scriptedOptions : m_manager->userSelectOptions();
}
vorna::JsonMap FakeVideoManager::statBizArgs() const {
  return bizArgs ? *bizArgs : m_manager->statBizArgs();
}

// ---- Observers ----

void FakeVideoManager::notifyDidUpdateFileInfo() {
  // Copied before the notice goes out, so an observer that changes the file information cannot
  // alter what was recorded.
  fileInfoUpdates.push_back(fileInfo());
  note("onDidUpdateFileInfo", "onDidUpdateFileInfo");
  m_manager->notifyDidUpdateFileInfo();
}

std::shared_ptr<FakeVideoManager> startupVideoManager(Journal* journal) {
  auto fake = std::make_shared<FakeVideoManager>(journal, "VideoManager.");
  fake->journaled = {"launch", "initSeriesDataIfNeed", "onDidUpdateFileInfo"};
  fake->seriesEnabled = false;
  fake->scriptsOptions = true;
  // An engaged but empty map, so statBizArgs answers no parameters instead of asking the real
  // manager.
  fake->bizArgs.emplace(vorna::JsonMap{});
  fake->switchResult = false;
  return fake;
}

void installVideoManager(const std::shared_ptr<FakeVideoManager>& fake) {
  // Code that reaches for the manager directly then shares one record and one observer list with
  // code that goes through the fake.
  vorna::VideoManager::setInstance(fake->managerPtr());
  vorna::VideoManagerCommands::setInstance(fake);
  vorna::VideoManagerQueries::setInstance(fake);
  vorna::VideoManagerObservers::setInstance(fake);
}

// Clears whatever is installed and does not put an earlier fake back, so scopes should follow one
// another, not nest.
void removeVideoManager() {
  vorna::VideoManagerCommands::setInstance(nullptr);
  vorna::VideoManagerQueries::setInstance(nullptr);
  vorna::VideoManagerObservers::setInstance(nullptr);
  vorna::VideoManager::setInstance(nullptr);
}

VideoManagerScope::VideoManagerScope(Journal* journal)
    : VideoManagerScope(startupVideoManager(journal)) {}

VideoManagerScope::VideoManagerScope(std::shared_ptr<FakeVideoManager> fake)
    : m_fake(std::move(fake)) {
  // Uses the member because the parameter was emptied by the move above.
  installVideoManager(m_fake);
}

}  // namespace app_test

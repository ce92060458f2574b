/*
 * Keeps one current player, turns calls from the managers into calls on it, and relays its events
 * to the event bus through a single observer. create() initialises the plugin and cache, builds a
 * source, makes the new player current, observes it and starts it; setDataSource() moves the
 * existing player to another address. Options set while no player exists wait in the shared state
 * and join the next creation. Without a player, a call does nothing, returns a neutral value or
 * throws NoPlayerError, depending on the method.
 */
#include "vorna_video_paly/store/effects/controller/caspen_controller.h"

#include <cctype>
#include <filesystem>
#include <map>
#include <system_error>

#include "tulo/error_zone.h"
#include "vexo_video_plugin/api/player_controller.h"
#include "vexo_video_plugin/api/video_init.h"
#include "vexo_video_plugin/channel/video_player_platform.h"
#include "vorna_video_paly/bridge/bridge4uvo.h"
#include "vorna_video_paly/store/effects/initialize_actions.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/app_path.h"
#include "vorna_video_paly/utils/biz_dev_tools.h"
#include "vorna_video_paly/utils/cms.h"
#include "vorna_video_paly/utils/cms_keys.h"
#include "vorna_video_paly/utils/common_util.h"
#include "vorna_video_paly/utils/connectivity.h"
#include "vorna_video_paly/utils/console.h"
#include "vorna_video_paly/utils/event_bus.h"
#include "vorna_video_paly/utils/instance_slot.h"
#include "vorna_video_paly/utils/request.h"

namespace vorna {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCacheKeyOption = "rw.instance.cache_key";
constexpr const char* kHdrOption = "ro.metadata.is_hdr";
constexpr const char* kCaspenUrl = "caspenUrl";
constexpr const char* kNetType = "netType";
constexpr const char* kStartEventId = "12002";
constexpr const char* kVideoPlay = "video_play";
constexpr const char* kAudioPlay = "audio_play";
constexpr const char* kPlaySuccess = "play_success";
constexpr const char* kCaspenOnInit = "onInit";
constexpr const char* kCaspenBeforeDestroy = "beforeDestroy";
// Seconds, used by pruneCacheOnPlay() when the configuration gives no expiry.
constexpr std::int64_t kDefaultPruneExpiredSec = 180;

// Network type and subtype options by connectivity kind; a kind missing from
// a table leaves that option as it is.
const std::map<std::string, std::string>& netWorkValues() {
  static const std::map<std::string, std::string> values{
      {"wifi", "1"}, {"mobile", "0"}, {"none", "-1"}, {"bluetooth", "1"}, {"vpn", "1"}};
  return values;
}
const std::map<std::string, std::string>& netWorkSubValues() {
  static const std::map<std::string, std::string> values{
      {"wifi", "1"}, {"bluetooth", "1"}, {"vpn", "1"}, {"ethernet", "2"}};
  return values;
}

bool isCookieHeader(const std::string& name) {
  static constexpr std::string_view kCookie = "cookie";
  // Equal length is required first, so the loop can index kCookie without running past its end.
  if (name.size() != kCookie.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // The cast matters because std::tolower is undefined for negative char values, which non-ASCII
    // header names can produce.
    if (std::tolower(static_cast<unsigned char>(name[i])) != kCookie[i]) return false;
  }
  return true;
}

// Cookies go only to the hosts of the service; a local file gets none.
TextMap headersFor(TextMap headers, const std::string& url, bool isLocalFile) {
  if (!isLocalFile && isServiceHost(url)) return headers;
  // Only the cookie entries are dropped, in whatever letter case; the remaining headers still go
  // to the other host.
  std::erase_if(headers, [](const auto& header) { return isCookieHeader(header.first); });
  return headers;
}

// The address as crash reports may keep it: a network address without its
// user information, query and fragment, which can carry signatures and
// tokens; a local path as it is.
std::string crashSafeUrl(const std::string& url) {
  if (!CommonUtil::isNetworkUrl(url)) return url;
  std::string kept = url.substr(0, url.find_first_of("?#"));
  // The offset needs "://" to be present, so this must stay behind the isNetworkUrl() test.
  const std::size_t authority = kept.find("://") + 3;
  const std::size_t pathStart = kept.find('/', authority);
  const std::size_t at = kept.rfind('@', pathStart == std::string::npos ? kept.size() : pathStart);
  if (at != std::string::npos && at >= authority) kept.erase(authority, at + 1 - authority);
  return kept;
}

JsonMap startReportData(const MediaSource& source) {
  return JsonMap{{"title", source.fileName.value_or("")}, {"fid", source.fid.value_or("")}};
}

// The id is just the current time in milliseconds, not derived from the source. createVideo()
// sends one with the start event and another with the success report.
void sendVideoId() {
  bridge4uvo().baseParams(
      JsonMap{{"video_id", static_cast<std::int64_t>(CommonUtil::currentTimeMillis())}});
}

void sendCreationReport() {
  sendVideoId();
  bridge4uvo().event(kPlaySuccess);
}

// Whether `path` may receive a frame: an absolute file path that, with the
// symbolic links of its folders resolved, lies inside one of the
// application's cache folders, and is no link itself.
bool isInsideCacheFolders(const std::string& path) {
  if (path.empty()) return false;
  const fs::path target = fs::path(path).lexically_normal();
  // A path ending in a slash has no file name and is refused, as is a relative one.
  if (!target.is_absolute() || !target.has_filename()) return false;
  std::error_code error;
  // A link at the frame's own name would send the write elsewhere, even one
  // that points nowhere yet.
  if (fs::is_symlink(fs::symlink_status(target, error))) return false;
  // weakly_canonical resolves the part of the path that exists and keeps the rest, so a frame file
  // that has not been written yet can still be checked.
  const fs::path resolved = fs::weakly_canonical(target, error);
  if (error) return false;
  const AppPath& paths = appPath();
  for (const auto* folder : {&paths.cachePath, &paths.caspenDefCachePath, &paths.caspenCachePath}) {
    if (!*folder || (*folder)->empty()) continue;
    // The cache folder is resolved the same way as the target; otherwise a cache folder reached
    // through a link would never match.
    const fs::path root = fs::weakly_canonical(fs::path(**folder).lexically_normal(), error);
    if (error || !root.is_absolute()) continue;
    // For the root "/c", "/c/f.png" gives "f.png" and is accepted, while "/cx/f.png" gives
    // "../cx/f.png" and is refused, though a plain text prefix test would let it through. The
    // folder itself gives "." and is refused too.
    const fs::path relative = resolved.lexically_relative(root);
    if (!relative.empty() && *relative.begin() != ".." && relative != ".") return true;
  }
  return false;
}

}  // namespace

struct CaspenController::State {
  std::shared_ptr<LumbraPlayerController> player;
  // Filled by setOption() while there is no player, and emptied by create() once the values are in
  // the new source.
  TextMap pendingOptions;
  // Made at the first observe() and reused for later players; its callback points back to the
  // owning CaspenController.
  vexo::VideoObserver observer;
  // The player the observer is registered on, if any.
  std::weak_ptr<LumbraPlayerController> observed;

  // Compares identity, not just presence. lock() yields null once the observed player is gone, and
  // the candidate test keeps two nulls from counting as a match.
  bool observes(const std::shared_ptr<LumbraPlayerController>& candidate) const {
    return observer && candidate && observed.lock() == candidate;
  }
  bool subscribedConnectivity = false;
  tulo::ui::StreamSubscription connectivity;
};

CaspenController::CaspenController() : m_state(std::make_unique<State>()) {}
CaspenController::~CaspenController() {
  // The player is shared and may outlive this object, while the observer's callback captures
  // `this`; it has to come off before the state goes.
  if (m_state->observes(m_state->player)) m_state->player->removeVideoObserver(m_state->observer);
}

std::shared_ptr<LumbraPlayerController> CaspenController::player() const {
  return m_state->player;
}
bool CaspenController::isPrepared() const {
  return m_state->player && m_state->player->isPrepared();
}

bool CaspenController::isPlaying() const {
  if (!m_state->player) return false;
  const auto& controller = m_state->player->controller();
  return controller && controller->value().isPlaying;
}

void CaspenController::play() {
  // Spawned rather than awaited, so play() returns before the player has finished starting.
  if (auto player = m_state->player) tulo::spawn(player->playSmart());
}
void CaspenController::pause() {
  if (auto player = m_state->player) tulo::spawn(player->pause());
}
void CaspenController::smartPlay() {
  // Playing and pausing share the throttle key "play", so rapid toggles are limited together. The
  // choice between them is made inside the callback, from the player's state at the moment it
  // runs.
  CommonUtil::throttle(
      [this] {
        auto player = m_state->player;
        if (!player) return;
        const auto& controller = player->controller();
        if (controller && controller->value().isPlaying) {
          pause();
        } else {
          play();
        }
      },
      ThrottleOptions{300, "play"});
}
QCoro::Task<> CaspenController::seekTo(int seconds) {
  if (auto player = m_state->player) co_await player->seekTo(seconds);
}
QCoro::Task<> CaspenController::setVolume(double volume) {
  auto player = m_state->player;
  if (!player) co_return;
  // Player and controller are held in locals, so the wait does not depend on m_state still naming
  // the same player.
  auto controller = player->controller();
  // Callers use 0 to 100 and the controller a fraction: 35 becomes 0.35. No clamping happens here.
  if (controller) co_await controller->setVolume(volume / 100.0);
}
QCoro::Task<> CaspenController::setSpeed(double speed) {
  auto player = m_state->player;
  if (!player) co_return;
  auto controller = player->controller();
  if (controller) co_await controller->setSpeed(vexo::VideoPlaySpeed{speed});
}
QCoro::Task<> CaspenController::setMute() {
  if (auto player = m_state->player) co_await player->setMute();
}
QCoro::Task<> CaspenController::selectSubtitle(int index) {
  if (auto player = m_state->player) co_await player->selectSubtitles(index);
}
QCoro::Task<std::chrono::milliseconds> CaspenController::getPosition() {
  auto player = m_state->player;
  if (!player) co_return std::chrono::milliseconds(0);
  co_return std::chrono::milliseconds(co_await player->getPosition());
}
QCoro::Task<std::chrono::milliseconds> CaspenController::getDuration() {
  auto player = m_state->player;
  // A missing player, a missing controller and an unknown duration all give 0, so 0 does not prove
  // that the video is empty.
  if (!player || !player->controller()) co_return std::chrono::milliseconds(0);
  co_return player->controller()->value().duration.value_or(std::chrono::milliseconds(0));
}
std::string CaspenController::getMetaData() const {
  if (!m_state->player) return {};
  // A std::exception from the player becomes an empty string, so callers cannot tell failure from
  // absent metadata.
  try {
    return m_state->player->getMetaData();
  } catch (const std::exception&) {
    return {};
  }
}

QCoro::Task<std::shared_ptr<LumbraPlayerController>> CaspenController::create(
    std::string url, bool isLocalFile, bool autoPlay, TextMap headers, TextMap options,
    std::optional<int> startPosition) {
  co_await _caspenInitialization();

  TextMap playerOptions = std::move(options);
  // Pending options win over the caller's: a passed "a" = "1" and a pending "a" = "2" give "2".
  // Merging after the wait above also picks up options set while initialisation was running.
  for (const auto& [key, value] : m_state->pendingOptions) playerOptions[key] = value;
  // Written last so that neither the caller nor a pending option can replace the key derived from
  // the address.
  playerOptions[kCacheKeyOption] = CommonUtil::generateCacheKey(url);

  vexo::VideoSource source;
  source.url = url;
  source.dataSourceType = isLocalFile ? vexo::DataSourceType::file : vexo::DataSourceType::network;
  source.autoPlay = autoPlay;
  source.headers = headersFor(std::move(headers), url, isLocalFile);
  source.startPosition = startPosition.value_or(0);
  source.option = std::move(playerOptions);

  auto player = std::make_shared<LumbraPlayerController>(std::move(source));
  m_state->player = player;
  m_state->pendingOptions.clear();
  bridge4uvo().addCrashExtraParameter(kCaspenUrl, crashSafeUrl(url));
  // Player events are delivered as they happen: the observer must be in
  // place before the start sends "onStartLoading".
  observe(player);
  // The start is not awaited: the caller gets the player back possibly before it is prepared.
  tulo::spawn(player->playSmart());
  subscribeConnectivity();
  co_return player;
}

QCoro::Task<std::shared_ptr<LumbraPlayerController>> CaspenController::createVideo(
    MediaSource source, TextMap options, std::optional<PlayInfo> playInfo) {
  // Reported before the address is checked, so a source without a play address still counts as a
  // start, although nullptr is returned.
  bridgeVideoStart(source);
  if (!playInfo || playInfo->url.empty()) co_return std::shared_ptr<LumbraPlayerController>();
  const bool isLocalFile = !CommonUtil::isNetworkUrl(playInfo->url);
  auto player = co_await create(playInfo->url, isLocalFile, false, playInfo->headers,
                                std::move(options), playInfo->position);
  // Runs only if create() completed; an exception from it skips the report.
  sendCreationReport();
  co_return player;
}

QCoro::Task<std::shared_ptr<LumbraPlayerController>> CaspenController::createAudio(
    MediaSource source, TextMap headers, TextMap options) {
  std::optional<AudioRequestData> audio =
      co_await Store::instance().dispatch(initializeAudioInfo(source));
  // Copies: co_return moves from an lvalue it is given.
  if (!audio || !audio->audioUrl || audio->audioUrl->empty()) {
    // Without an audio address nothing is created and the current player, which may be null, is
    // handed back. A non-null result therefore does not prove that new audio was started.
    co_return std::shared_ptr<LumbraPlayerController>(m_state->player);
  }

  int position = 0;
  // With cloudPos set, only the server's playProgress counts; if that is missing, playback starts
  // at 0 and source.position is not consulted. Either value is cut to whole seconds, so 12.7
  // becomes 12.
  if (source.cloudPos) {
    if (audio->eventExtra && audio->eventExtra->playProgress) {
      position = static_cast<int>(*audio->eventExtra->playProgress);
    }
  } else {
    position = static_cast<int>(Tools::parseDouble(Json(source.position.value_or("0"))));
  }
  const std::string url = *audio->audioUrl;
  co_await create(url, !CommonUtil::isNetworkUrl(url), source.playAuto, std::move(headers),
                  std::move(options), position);
  bridge4uvo().others(
      kStartEventId, kAudioPlay,
      JsonMap{{"fid", source.fid.value_or("")}, {"title", source.fileName.value_or("")}});
  co_return std::shared_ptr<LumbraPlayerController>(m_state->player);
}

QCoro::Task<> CaspenController::setDataSource(std::string url, MediaSource source, TextMap headers,
                                              TextMap options, SetDataSourceArgs args) {
  // Sent before the player check, so the start is reported even when NoPlayerError follows.
  bridge4uvo().others(kStartEventId, kVideoPlay, startReportData(source));
  auto player = m_state->player;
  if (!player) throw NoPlayerError();

  int position = args.pos;
  // Has to be read before the switch, while the player still holds the old source. Milliseconds
  // become whole seconds: 12700 gives 12.
  if (args.isPosition) position = static_cast<int>(co_await player->getPosition() / 1000);

  // Pending options are not merged here, since setOption() sends its value straight to the
  // platform whenever a player exists.
  TextMap playerOptions = std::move(options);
  playerOptions[kCacheKeyOption] = CommonUtil::generateCacheKey(url);

  vexo::VideoSource next;
  next.title = args.title;
  next.url = url;
  next.dataSourceType = vexo::DataSourceType::network;
  next.autoPlay = args.autoPlay;
  next.headers = headersFor(std::move(headers), url, false);
  next.startPosition = position;
  next.option = std::move(playerOptions);

  // destroy() took the observer off; without it the switched player's
  // events would never reach the bus.
  observe(player);
  co_await player->switchDataSource(std::move(next));
  // Reached only after the switch has completed; if it throws, the crash parameter keeps the
  // earlier address and no success is reported.
  bridge4uvo().addCrashExtraParameter(kCaspenUrl, crashSafeUrl(url));
  sendCreationReport();
}

QCoro::Task<> CaspenController::destroy() {
  // The destroyed player stays in m_state on purpose of reuse: setDataSource() can switch the same
  // object to a new source, and onPlayerEvent() checks its isDestroyed().
  auto player = m_state->player;
  if (!player) co_return;
  // The player sends "beforeDestroy" before its first wait: the observer
  // relays it (the managers stop their timers and report the stop), and
  // only then leaves, so that the native side's closing events stay off the
  // bus.
  auto destroying = player->destroy();
  // QCoro tasks start running when called, so destroy() has already reached its first suspension
  // here. Resetting `observed` lets the next observe() register the observer again.
  if (m_state->observes(player)) {
    player->removeVideoObserver(m_state->observer);
    m_state->observed.reset();
  }
  co_await std::move(destroying);
}

// The order matters: initCaspenCachePath() reads the folder that appPath().init() provides and
// sends it through the platform channel initialised before it.
QCoro::Task<> CaspenController::_caspenInitialization() {
  co_await vexo::VideoInit::instance().init();
  co_await vexo::VideoPlayerPlatform::instance().init();
  co_await appPath().init();
  co_await initCaspenCachePath();
}

QCoro::Task<> CaspenController::setOption(std::string name, std::string value) {
  auto player = m_state->player;
  if (!player) {
    // A later value for the same name replaces the earlier one.
    m_state->pendingOptions[std::move(name)] = std::move(value);
    co_return;
  }
  auto controller = player->controller();
  // A player without a controller has no texture id; that absence is passed on as it is, whereas
  // getOption() and getCurrentVideoFrame() send 0 instead.
  std::optional<std::int64_t> textureId = controller ? controller->textureId() : std::nullopt;
  co_await vexo::VideoPlayerPlatform::instance().setOption(textureId, name, value);
}

QCoro::Task<> CaspenController::setGlobalOption(std::string name, std::string value) {
  co_await vexo::VideoPlayerPlatform::instance().setGlobalOption(name, value);
}

QCoro::Task<std::string> CaspenController::getOption() {
  auto player = m_state->player;
  if (!player) throw NoPlayerError();
  auto controller = player->controller();
  co_return co_await vexo::VideoPlayerPlatform::instance().getOption(
      controller ? controller->textureId().value_or(0) : 0, kHdrOption);
}

QCoro::Task<bool> CaspenController::getCurrentVideoFrame(std::string path) {
  auto player = m_state->player;
  if (!player) throw NoPlayerError();
  // Checked before the native call, so a refused path never reaches the code that writes the
  // frame. Refusal returns false, unlike a missing player, which throws.
  if (!isInsideCacheFolders(path)) {
    VnConsole::error("getCurrentVideoFrame: the path is outside the cache folders", "caspen",
                     false);
    co_return false;
  }
  auto controller = player->controller();
  co_return co_await vexo::VideoPlayerPlatform::instance().getCurrentVideoFrame(
      controller ? controller->textureId().value_or(0) : 0, path);
}

QCoro::Task<> CaspenController::pruneCacheOnPlay() {
  const CMSService& cms = CMSServiceShared();
  // The hard switch takes precedence: when it is on, the expiry option is not sent at all.
  // Otherwise the expiry goes out as text, "180" by default.
  if (cms.getValue<bool>(cms_keys::kPruneCacheOnplayHard).value_or(false)) {
    co_await setGlobalOption("rw.global.prune_cache", "true");
    co_return;
  }
  const std::int64_t expired = cms.getValue<std::int64_t>(cms_keys::kPruneCacheOnplayExpiredSec)
                                   .value_or(kDefaultPruneExpiredSec);
  co_await setGlobalOption("rw.global.prune_cache_expired", std::to_string(expired));
}

QCoro::Task<> CaspenController::initCaspenCachePath() {
  // On unless the configuration turns it off. When it is off, or no folder is known, the global
  // cache directory option is left untouched.
  if (!CMSServiceShared().getValue<bool>(cms_keys::kOptCacheDir).value_or(true)) co_return;
  const std::string folder = appPath().caspenCachePath.value_or("");
  if (folder.empty()) co_return;
  bridge4uvo().ulog("initCaspenCachePath " + folder);
  co_await setGlobalOption("rw.global.cache_dir", folder);
}

void CaspenController::bridgeVideoStart(const MediaSource& source) {
  sendVideoId();
  bridge4uvo().others(kStartEventId, kVideoPlay, startReportData(source));
}

void CaspenController::observe(const std::shared_ptr<LumbraPlayerController>& player) {
  // Makes repeated calls harmless: create() and setDataSource() can both observe the same player
  // without each event reaching the bus twice.
  if (m_state->observes(player)) return;
  if (!m_state->observer) {
    m_state->observer = vexo::makeVideoObserver(
        [this](const vexo::VideoStateEvent& event) { onPlayerEvent(event); });
  }
  player->addVideoObserver(m_state->observer);
  m_state->observed = player;
}

void CaspenController::onPlayerEvent(const vexo::VideoStateEvent& event) {
  // A switch destroys the player again on its way to the new source; its
  // video was stopped (and reported) by the destroy that came first.
  if (event.name == kCaspenBeforeDestroy && m_state->player && m_state->player->isDestroyed())
    return;
  // Pruning is spawned and the preread listener told before "onInit" goes out, so bus listeners
  // hear of it after both have been triggered.
  if (event.name == kCaspenOnInit) {
    tulo::spawn(pruneCacheOnPlay());
    if (m_prereadListener) m_prereadListener->onPlayerPreread(*this);
  }
  // An event without data is emitted with an empty object, so listeners can read fields without
  // first testing for null.
  eventBus().emit(event.name, Json(event.data ? event.data->toJson() : Json::object()));
}

void CaspenController::subscribeConnectivity() {
  // create() calls this for each player, but one subscription serves them all because the options
  // it sets are process-wide.
  if (m_state->subscribedConnectivity) return;
  m_state->subscribedConnectivity = true;
  m_state->connectivity =
      Connectivity::instance().onConnectivityChanged([this](const std::string& kind) {
        bridge4uvo().addCrashExtraParameter(kNetType, kind);
        // The two tables are consulted independently: "wifi" sets both options to "1", "mobile"
        // only the type to "0", and "ethernet" only the subtype to "2".
        if (auto found = netWorkValues().find(kind); found != netWorkValues().end()) {
          tulo::spawn(setGlobalOption("rw.global.connectivity_network_type", found->second));
        }
        if (auto found = netWorkSubValues().find(kind); found != netWorkSubValues().end()) {
          tulo::spawn(setGlobalOption("rw.global.connectivity_network_subtype", found->second));
        }
      });
}

namespace {
// Never destroyed: at process exit the factory's player and connectivity
// subscriptions must not be cancelled on an engine that is already gone.
std::shared_ptr<CaspenController>& currentFactory() {
  static auto* held = new std::shared_ptr<CaspenController>();
  return *held;
}
}  // namespace

CaspenController& CaspenController::instance() {
  auto& held = currentFactory();
  // Built at first use, and again at the next call after setInstance(nullptr) has emptied the
  // slot.
  if (!held) held = std::make_shared<CaspenController>();
  return *held;
}
void CaspenController::setInstance(std::shared_ptr<CaspenController> controller) {
  // Drops the slot's ownership of the previous object, so a reference obtained earlier from
  // instance() stays valid only while something else still owns it.
  currentFactory() = std::move(controller);
}

}  // namespace vorna

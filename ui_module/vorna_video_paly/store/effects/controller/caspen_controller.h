#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "vorna_video_paly/media_source.h"
#include "vorna_video_paly/store/effects/play_info.h"
#include "vorna_video_paly/utils/json_types.h"

namespace vexo {
class LumbraPlayerController;
struct VideoStateEvent;
}  // namespace vexo

namespace vorna {

using vexo::LumbraPlayerController;

using TextMap = std::map<std::string, std::string>;

// Named arguments of CaspenController::setDataSource.
struct SetDataSourceArgs {
  bool autoPlay = false;
  bool isPosition = true;  // start at the player's current position, else at `pos`
  int pos = 0;             // whole seconds
  std::string title;
};

// A call that needs a current player found none.
class NoPlayerError : public std::logic_error {
 public:
  NoPlayerError() : std::logic_error("no player") {}
};

class CaspenController;

// Told by the player factory when a player reports "onInit" (the video
// manager's prepared handler). UI event loop only.
class CaspenPrereadListener {
 public:
  virtual ~CaspenPrereadListener() = default;
  virtual void onPlayerPreread(CaspenController& caspen) = 0;
};

// The player factory (`caspenController`, single instance): the one object
// through which the managers obtain and drive native players. It creates a
// player controller for an address, switches it to new sources, forwards the
// commands, sets per-player and process-wide options over the player
// channel, configures the player cache and network type, re-emits every
// player event on the event bus and reports the start of each video to the
// desktop application. The built-in instance is the real factory; tests put
// a recording fake in its place with setInstance. All commands act on the
// current player and do nothing without one, unless said otherwise.
// UI event loop only.
class CaspenController {
 public:
  CaspenController();
  virtual ~CaspenController();
  CaspenController(const CaspenController&) = delete;
  CaspenController& operator=(const CaspenController&) = delete;

  // The current player (the last one created, kept after destroy), or
  // nullptr.
  virtual std::shared_ptr<LumbraPlayerController> player() const;
  // The current player's isPrepared.
  virtual bool isPrepared() const;
  // The current player's video plays (its value says so).
  virtual bool isPlaying() const;

  // Plays the current player (play when prepared, else a full start).
  virtual void play();
  virtual void pause();
  // Toggles play and pause, at most once per 300 ms.
  virtual void smartPlay();
  // Whole seconds.
  virtual QCoro::Task<> seekTo(int seconds);
  // 0 to 100; the player takes 0 to 1.
  virtual QCoro::Task<> setVolume(double volume);
  virtual QCoro::Task<> setSpeed(double speed);
  // Turns the player's mute off.
  virtual QCoro::Task<> setMute();
  virtual QCoro::Task<> selectSubtitle(int index);
  // Zero without a player or before the player knows them.
  virtual QCoro::Task<std::chrono::milliseconds> getPosition();
  virtual QCoro::Task<std::chrono::milliseconds> getDuration();
  // The media metadata as JSON text; empty without a player or metadata.
  virtual std::string getMetaData() const;

  // Creates a player for `url` (a local file when `isLocalFile`), makes it
  // the current player and starts it; the start position is in whole seconds
  // (none counts as 0).
  virtual QCoro::Task<std::shared_ptr<LumbraPlayerController>> create(
      std::string url, bool isLocalFile, bool autoPlay, TextMap headers, TextMap options,
      std::optional<int> startPosition);
  // Reports the video's start, then creates its player with auto-play off
  // from `playInfo`; nullptr (and no player) when the play information is
  // missing or has no address.
  virtual QCoro::Task<std::shared_ptr<LumbraPlayerController>> createVideo(
      MediaSource source, TextMap options, std::optional<PlayInfo> playInfo);
  // Loads the audio information of `source` and creates its player; the
  // current player (the new one, or the one already held).
  virtual QCoro::Task<std::shared_ptr<LumbraPlayerController>> createAudio(MediaSource source,
                                                                           TextMap headers,
                                                                           TextMap options);
  // Switches the current player to `url`. Throws NoPlayerError without one.
  virtual QCoro::Task<> setDataSource(std::string url, MediaSource source, TextMap headers,
                                      TextMap options, SetDataSourceArgs args = {});
  // Destroys the current player and removes the factory's observer.
  virtual QCoro::Task<> destroy();
  // Initialises the player channel and the player cache; runs before every
  // create.
  virtual QCoro::Task<> _caspenInitialization();
  // A per-player option: kept for the next create while no player exists.
  virtual QCoro::Task<> setOption(std::string name, std::string value);
  // A process-wide option.
  virtual QCoro::Task<> setGlobalOption(std::string name, std::string value);
  // The current player's "ro.metadata.is_hdr". Throws NoPlayerError without
  // a player.
  virtual QCoro::Task<std::string> getOption();
  // Saves the current frame to `path`, which must lie inside the
  // application's cache folders (false otherwise). Throws NoPlayerError
  // without a player.
  virtual QCoro::Task<bool> getCurrentVideoFrame(std::string path);
  // Sets the cache-pruning options (run on every "onInit").
  virtual QCoro::Task<> pruneCacheOnPlay();
  // Points the player cache at the application's player cache folder.
  virtual QCoro::Task<> initCaspenCachePath();
  // Sends the "video_play" start report of `source`.
  virtual void bridgeVideoStart(const MediaSource& source);

  // The listener told when a player reports "onInit"; nullptr for none. The
  // listener unsets itself before it goes away.
  void setPrereadListener(CaspenPrereadListener* listener) { m_prereadListener = listener; }
  CaspenPrereadListener* prereadListener() const { return m_prereadListener; }

  static CaspenController& instance();
  // nullptr restores the built-in instance.
  static void setInstance(std::shared_ptr<CaspenController> controller);

 private:
  // Registers the factory's observer on `player` unless it is there already.
  void observe(const std::shared_ptr<LumbraPlayerController>& player);
  void onPlayerEvent(const vexo::VideoStateEvent& event);
  void subscribeConnectivity();

  struct State;
  std::unique_ptr<State> m_state;
  CaspenPrereadListener* m_prereadListener = nullptr;
};

inline CaspenController& caspenController() {
  return CaspenController::instance();
}

// The player's remote-configuration switches, read once per process at
// first use. UI event loop only.
class CaspenCMS {
 public:
  // "tulo_caspen_precise_enable", off when absent.
  static bool enablePreciseSeek();
  // "tulo_caspen_hdr_enable", on when absent.
  static bool enableHdr();
  // "tulo_caspen_reuse_dltask_enable", on when absent.
  static bool enableReuseDLTask();

  // Test seam: the next use reads the switches again.
  static void reset();
};

// What the video screen and the video manager see of the key controller:
// whether a key id belongs to the player (and is emitted on the event bus),
// and the binding of the player's keys. The built-in instance claims no key.
class KeyControllerFace {
 public:
  virtual ~KeyControllerFace() = default;
  // Binds the player's keys; called when the video manager creates a player.
  virtual void initialize() {}
  virtual bool interceptHanlde(const std::string& keyId) {
    (void)keyId;
    return false;
  }

  static KeyControllerFace& instance();
  // nullptr restores the built-in instance.
  static void setInstance(std::shared_ptr<KeyControllerFace> controller);
};

}  // namespace vorna

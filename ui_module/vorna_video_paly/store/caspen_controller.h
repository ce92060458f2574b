#pragma once

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vorna {

class LumbraPlayerController;

using TextMap = std::map<std::string, std::string>;

// Named arguments of CaspenController::setDataSource.
struct SetDataSourceArgs {
  bool autoPlay = false;
  bool isPosition = true;  // start at the player's current position, else at `pos`
  int pos = 0;             // whole seconds
  std::string title;
};

// The player facade (single instance): the one object through which the
// managers obtain and drive the native player. Its current player is a
// LumbraPlayerController or none. The built-in instance has no player and
// creates none; the playback state store installs the real facade with
// setInstance. UI event loop only.
class CaspenController {
 public:
  virtual ~CaspenController() = default;

  // The current player, or nullptr.
  virtual std::shared_ptr<LumbraPlayerController> player() const { return nullptr; }
  // The current player's isPrepared.
  virtual bool isPrepared() const { return false; }

  // Plays the current player (play when prepared, else a full start).
  virtual void play() {}
  virtual void pause() {}
  // Creates a player for `url` (a local file when `isLocalFile`), makes it
  // the current player and starts it; the start position is in whole seconds
  // (none counts as 0). nullptr when no player can be made.
  virtual QCoro::Task<std::shared_ptr<LumbraPlayerController>> create(
      std::string url, bool isLocalFile, bool autoPlay, TextMap headers, TextMap options,
      std::optional<int> startPosition);
  // Switches `controller` to another address.
  virtual QCoro::Task<> setDataSource(std::shared_ptr<LumbraPlayerController> controller,
                                      std::string url, TextMap headers, TextMap options,
                                      SetDataSourceArgs args);
  // Destroys the current player and removes the facade's observer.
  virtual QCoro::Task<> destroy();
  // Initialises the player channel and the player cache; runs before every
  // create.
  virtual QCoro::Task<> _caspenInitialization();
  // A per-player option: kept for the next create while no player exists.
  virtual QCoro::Task<> setOption(std::string name, std::string value);
  // A process-wide option.
  virtual QCoro::Task<> setGlobalOption(std::string name, std::string value);
  // The current player's "ro.metadata.is_hdr"; fails without a player.
  virtual QCoro::Task<std::string> getOption();
  // Saves the current frame to `path`; fails without a player.
  virtual QCoro::Task<bool> getCurrentVideoFrame(std::string path);

  static CaspenController& instance();
  // nullptr restores the built-in instance.
  static void setInstance(std::shared_ptr<CaspenController> controller);
};

// The video screen's keyboard handler: whether a key id belongs to the player
// (and is emitted on the event bus). The built-in instance claims no key.
class KeyController {
 public:
  virtual ~KeyController() = default;
  virtual bool interceptHanlde(const std::string& keyId) {
    (void)keyId;
    return false;
  }

  static KeyController& instance();
  // nullptr restores the built-in instance.
  static void setInstance(std::shared_ptr<KeyController> controller);
};

}  // namespace vorna

#pragma once

// The binding of the media player SDK: loading its three libraries from a
// folder, its five entry points behind guards that answer a fixed value while
// an entry is missing, and the adapters between the SDK's interface objects and
// the module's own classes, in both directions.
//
// Loading and unloading run on the script thread during start-up; afterwards
// the entry points are only read, from any thread. SdkPlayer and KeyValueList
// may be used from any thread, one at a time per object. The SDK calls the
// listener bridge on threads of its own.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "caspen/caspen_abi.h"
#include "pexa/win/dynamic_library.h"

namespace mardel {

// Receives the SDK's log lines. Any thread.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void OnLogLine(const char* line) = 0;
};

// A text that the SDK reads or fills. Used by one thread at a time.
class StringSink {
 public:
  const char* Get() const { return m_value.c_str(); }
  // Takes the text; answers 0 when it is non-empty, -1 when it is empty.
  std::int32_t Set(const char* text);
  const std::string& Value() const { return m_value; }

 private:
  std::string m_value;
};

struct DataSource;

namespace internal {

// The interface object of a media source, as the SDK reads it.
struct DataSourceAdapter {
  const CaspenMediaSourceTable* table = nullptr;
  const DataSource* source = nullptr;
};

}  // namespace internal

// The media handed to setDataSource: the SDK reads the address, then every
// header, then every option, each list in key order. The SDK may read it
// until the load it was handed to has prepared, so it must stay in place and
// alive that long.
struct DataSource {
  std::string address;
  std::map<std::string, std::string> headers;
  std::map<std::string, std::string> options;
  // The interface object the SDK reads this source through; it lives beside
  // the source, for as long as the source. Set by each hand-over.
  mutable internal::DataSourceAdapter sdkObject{};
};

// View of a notification's payload, valid for the notification call.
class KeyValueList {
 public:
  explicit KeyValueList(CaspenObject* payload) : m_payload(payload) {}
  // Fills both receivers and answers true while `index` is inside the list;
  // false past its end or without a payload.
  bool GetPair(std::int32_t index, StringSink& key, StringSink& value) const;

 private:
  CaspenObject* m_payload;
};

class SdkPlayer;

// What the SDK's notifications reach (the native media player implements it).
// Notify runs on SDK threads.
class PlayerListener {
 public:
  virtual ~PlayerListener() = default;
  virtual void Notify(SdkPlayer* player, std::int32_t code, std::int32_t extra1,
                      std::int32_t extra2, const KeyValueList* payload) = 0;
  virtual std::int32_t Entry1() { return 0; }
  virtual std::int32_t Entry2() { return 0; }
  virtual void* RequestObject7(std::uintptr_t) { return nullptr; }
  virtual void* RequestObject5(std::uintptr_t) { return nullptr; }
  virtual std::int64_t Numeric(std::int64_t, std::int64_t, std::int64_t) { return 0; }
};

namespace internal {

// The interface objects the module hands to the SDK. Each starts with its
// table pointer, as the SDK expects.
struct LogListenerAdapter {
  const CaspenLogListenerTable* table;
  std::weak_ptr<LogSink> sink;
};
struct StringSinkAdapter {
  const CaspenTextReceiverTable* table;
  StringSink* sink;
};
struct SdkListenerBridge {
  const CaspenPlayerListenerTable* table;
  std::weak_ptr<PlayerListener> listener;
  SdkPlayer* owner = nullptr;
  CaspenObject* cachedObject5 = nullptr;  // never filled: the listener hands out nothing
  CaspenObject* cachedObject7 = nullptr;
};

LogListenerAdapter MakeLogListenerAdapter(std::weak_ptr<LogSink> sink);
StringSinkAdapter MakeStringSinkAdapter(StringSink& sink);
DataSourceAdapter MakeDataSourceAdapter(const DataSource& source);
std::unique_ptr<SdkListenerBridge> MakeListenerBridge(std::weak_ptr<PlayerListener> listener);

}  // namespace internal

// An SDK object answered by an operation this system does not use.
class SdkObject {
 public:
  explicit SdkObject(CaspenObject* object) : m_object(object) {}
  CaspenObject* Raw() const { return m_object; }

 private:
  CaspenObject* m_object;
};

// Proxy over one SDK player; owns its listener bridge. Operations answer -1
// once the player has been released. Destroying a proxy whose player was not
// released releases it first, so the SDK never calls a freed bridge.
class SdkPlayer {
 public:
  SdkPlayer(CaspenObject* player, std::unique_ptr<internal::SdkListenerBridge> bridge);
  SdkPlayer(const SdkPlayer&) = delete;
  SdkPlayer& operator=(const SdkPlayer&) = delete;
  virtual ~SdkPlayer();

  virtual std::int32_t setDataSource(const DataSource& source);
  virtual std::int32_t Unnamed2();  // answers 0, no SDK call
  virtual std::int32_t Operation3();
  virtual std::int32_t prepareAsync();
  virtual std::int32_t start();
  virtual std::int32_t pause();
  virtual std::int32_t stop();
  virtual bool isPlaying();
  virtual std::int32_t seekTo(std::int32_t positionMs);
  virtual std::int32_t Operation10();
  virtual std::int32_t release();
  virtual std::int32_t getCurrentPosition(std::int32_t& ms);
  virtual std::int32_t getDuration(std::int32_t& ms);
  virtual std::int32_t Operation14(std::int64_t argument);
  virtual std::int32_t Operation15();
  virtual std::int32_t setVolume(float left, float right);
  virtual std::int32_t getPlayableDuration(std::int32_t& ms);
  virtual std::int32_t setOption(const char* key, const char* value);
  virtual std::int32_t Operation19(std::int64_t a, std::int64_t b, StringSink& text);
  virtual std::int32_t Operation20(StringSink& text);
  virtual std::int32_t Unnamed21();  // answers -1, no SDK call
  virtual std::int32_t Operation22(std::int64_t argument);
  virtual std::int32_t Operation23(std::int64_t argument);
  virtual std::int32_t Operation24(const DataSource& source);
  virtual std::unique_ptr<SdkObject> Operation25(std::int64_t a, std::int64_t b);

  CaspenObject* Raw() const { return m_player; }

 private:
  const CaspenPlayerTable* Table() const;

  CaspenObject* m_player;  // null once released
  std::unique_ptr<internal::SdkListenerBridge> m_bridge;
};

// Loads the library at `path` (UTF-8). A valid path that fails prints "Failed
// to load <path> the error is <code>" and the loader's text; a path that is not
// valid UTF-8 is tried as it is and prints nothing.
std::optional<pexa::win::DynamicLibrary> LoadLibraryUtf8(const std::string& path);

// Loads the SDK from `directory` (no trailing separator) and resolves its
// entry points; true at once when it is already loaded. The last error holds
// the code of a failed load.
bool LoadSdk(const std::string& directory);
// Unloads the player library and makes every entry unusable; answers true.
bool UnloadSdk();
// UnloadSdk when the SDK has been initialised.
void ShutdownSdk();

// Whether a start-up search has loaded the SDK. Any thread.
bool SdkInitialised();
void SetSdkInitialised(bool initialised);

// Whether each entry point was resolved (for tests), in the SDK's order.
struct SdkEntries {
  bool createMediaPlayer, getVersion, setGlobalOption, getGlobalOption, setLogListener;
};
SdkEntries ResolvedEntries();

// A new SDK player whose notifications reach `listener` while it lives; none
// when the entry is missing or the SDK answers none.
std::unique_ptr<SdkPlayer> CreateUniqueMediaPlayer(const std::shared_ptr<PlayerListener>& listener);

// The SDK's version text; "" while the entry is missing.
const char* GetSdkVersion();
// setCaspenGlobalOptionC; -1 while the entry is missing.
std::int32_t SetGlobalOption(const char* key, const char* value, std::uintptr_t a = 0,
                             std::uintptr_t b = 0);
// getCaspenGlobalOptionC's text; "" while the entry is missing or nothing came.
std::string GetGlobalOption(const char* key, const char* key2 = "");
// Installs (or, with none, removes) the log listener; -1 while the entry is missing.
std::int32_t SetLogListener(const std::shared_ptr<LogSink>& sink);

}  // namespace mardel

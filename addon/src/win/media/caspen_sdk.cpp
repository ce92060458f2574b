/*
 * Binds the player SDK's C interface to the module's own classes, in both directions. LoadSdk
 * fills one process-wide record with the player library and its entry pointers; the free functions
 * at the end read that record and answer a fixed value when their pointer is null. Going out,
 * SdkPlayer calls through the table pointer held in the SDK's object. Coming in, the SDK calls
 * constant tables whose functions cast the object back to an adapter struct. LoadSdk has to
 * succeed before a player can be created, and players should be released before UnloadSdk drops
 * the library.
 */
#include "media/caspen_sdk.h"

#include <atomic>
#include <string_view>
#include <utility>

#include "constants.h"
#include "pexa/win/last_error.h"
#include "pexa/win/wide_text.h"
#include "util/console.h"

namespace mardel {

namespace {

constexpr CaspenTableHeader Header(std::uint32_t kind) {
  return CaspenTableHeader{{'c', 's', 'v', 't'}, kind, 0};
}

// --- module-wide SDK state ------------------------------------------------------

struct SdkState {
  // Doubles as the loaded flag: LoadSdk returns at once while it holds a value. The pointers below
  // lead into this library and are usable only while it is held.
  std::optional<pexa::win::DynamicLibrary> sdkModule;
  CaspenCreateMediaPlayerFn createMediaPlayerC = nullptr;
  CaspenGetVersionFn getCaspenVersion = nullptr;
  CaspenSetGlobalOptionFn setCaspenGlobalOptionC = nullptr;
  CaspenGetGlobalOptionFn getCaspenGlobalOptionC = nullptr;
  CaspenSetLogListenerFn setCaspenLogListenerC = nullptr;
  // Owned here because the SDK receives only a raw pointer to it.
  std::unique_ptr<internal::LogListenerAdapter> logListenerAdapter;
};

// The static is initialised once even under concurrent first calls, but the fields behind it carry
// no lock.
SdkState& State() {
  static auto* state = new SdkState();  // never destroyed: SDK threads may outlive statics
  return *state;
}

// Separate from sdkModule: LoadSdk does not set it, its caller does through SetSdkInitialised,
// while UnloadSdk clears it.
std::atomic<bool> sdkInitialised{false};

// Works only because each adapter has its table pointer as first member, where a CaspenObject has
// its own. The void* parameter means the compiler does not check this, so keep that member first.
CaspenObject* AsObject(void* adapter) {
  return static_cast<CaspenObject*>(adapter);
}

// --- adapters the module hands to the SDK ---------------------------------------

const CaspenLogListenerTable kLogListenerTable = {
    Header(CASPEN_KIND_LOG_LISTENER),
    [](CaspenObject* self, const char* line) {
      auto* adapter = reinterpret_cast<internal::LogListenerAdapter*>(self);
      // The locked pointer keeps the sink alive through the call. A line for a sink that is gone
      // is dropped.
      if (auto sink = adapter->sink.lock()) sink->OnLogLine(line == nullptr ? "" : line);
    },
};

const CaspenTextReceiverTable kStringSinkTable = {
    Header(CASPEN_KIND_TEXT_RECEIVER),
    [](CaspenObject* self) {
      // The pointer leads into the sink's own string, so the next Set on that sink makes it stale.
      return reinterpret_cast<internal::StringSinkAdapter*>(self)->sink->Get();
    },
    [](CaspenObject* self, const char* text) {
      return reinterpret_cast<internal::StringSinkAdapter*>(self)->sink->Set(text);
    },
};

// Answers -1 only for a null receiver; an empty map makes no calls and still answers 0. The
// receiver gets pointers into the map, so the map must not change during the visit.
std::int32_t VisitPairs(const std::map<std::string, std::string>& pairs, CaspenObject* receiver) {
  if (receiver == nullptr) return -1;
  auto* table = reinterpret_cast<const CaspenPairReceiverTable*>(receiver->table);
  for (const auto& [key, value] : pairs) table->pair(receiver, key.c_str(), value.c_str());
  return 0;
}

const CaspenMediaSourceTable kDataSourceTable = {
    Header(CASPEN_KIND_MEDIA_SOURCE),
    [](CaspenObject* self, CaspenObject* text) -> std::int32_t {
      if (text == nullptr) return -1;
      const auto* source = reinterpret_cast<internal::DataSourceAdapter*>(self)->source;
      // The SDK's text object has the same layout as the module's receivers, so the address is
      // written through its table and its status becomes the answer.
      return reinterpret_cast<const CaspenTextReceiverTable*>(text->table)
          ->set(text, source->address.c_str());
    },
    [](CaspenObject* self, CaspenObject* receiver) {
      return VisitPairs(reinterpret_cast<internal::DataSourceAdapter*>(self)->source->headers,
                        receiver);
    },
    [](CaspenObject* self, CaspenObject* receiver) {
      return VisitPairs(reinterpret_cast<internal::DataSourceAdapter*>(self)->source->options,
                        receiver);
    },
};

internal::SdkListenerBridge* AsBridge(CaspenObject* self) {
  return reinterpret_cast<internal::SdkListenerBridge*>(self);
}

// The bridge touches nothing but its weak reference before the player's
// Notify takes over; a notification for a player that is gone does nothing.
const CaspenPlayerListenerTable kListenerBridgeTable = {
    Header(CASPEN_KIND_PLAYER_LISTENER),
    [](CaspenObject* self, std::uintptr_t, std::int32_t code, std::int32_t extra1,
       std::int32_t extra2, std::uintptr_t, std::uintptr_t, CaspenObject* payload) {
      auto* bridge = AsBridge(self);
      // Held until the function returns, so the listener cannot be destroyed in the middle of
      // Notify.
      auto listener = bridge->listener.lock();
      if (!listener) return;
      if (payload != nullptr) {
        // Lives on this stack frame: a listener must copy what it needs and not keep the pointer.
        KeyValueList list(payload);
        listener->Notify(bridge->owner, code, extra1, extra2, &list);
      } else {
        listener->Notify(bridge->owner, code, extra1, extra2, nullptr);
      }
    },
    [](CaspenObject*) -> std::int32_t { return 0; },
    [](CaspenObject*) -> std::int32_t { return 0; },
    [](CaspenObject* self, std::uintptr_t request) -> CaspenObject* {
      auto listener = AsBridge(self)->listener.lock();
      if (!listener) return nullptr;
      // The listener hands out no objects, so nothing is wrapped or cached.
      return listener->RequestObject7(request) == nullptr ? nullptr : AsBridge(self)->cachedObject7;
    },
    [](CaspenObject* self, std::uintptr_t request) -> CaspenObject* {
      auto listener = AsBridge(self)->listener.lock();
      if (!listener) return nullptr;
      return listener->RequestObject5(request) == nullptr ? nullptr : AsBridge(self)->cachedObject5;
    },
    [](CaspenObject* self, std::int64_t a, std::int64_t b, std::int64_t c) -> std::int64_t {
      auto listener = AsBridge(self)->listener.lock();
      // The 0 for a listener that is gone equals the default answer of PlayerListener::Numeric.
      return listener ? listener->Numeric(a, b, c) : 0;
    },
};

// Uses the strict conversion purely as a check and discards its result. Empty text counts as
// invalid.
bool IsValidUtf8(const std::string& text) {
  return !text.empty() && pexa::win::ToUtf16Strict(text).has_value();
}

// The cast verifies nothing, so Fn must match the exported function's real signature.
template <typename Fn>
Fn Resolve(const pexa::win::DynamicLibrary& library, const char* name) {
  return reinterpret_cast<Fn>(library.Symbol(name));
}

}  // namespace

// --- small classes ----------------------------------------------------------------

std::int32_t StringSink::Set(const char* text) {
  // Replaces the old value in every case, so Set(nullptr) after Set("ab") leaves "" and answers
  // -1, where the first call answered 0.
  m_value = text == nullptr ? "" : text;
  return m_value.empty() ? -1 : 0;
}

// The index goes to the SDK unchecked; the SDK decides where the list ends. Both adapters live on
// the stack and serve this one call only.
bool KeyValueList::GetPair(std::int32_t index, StringSink& key, StringSink& value) const {
  if (m_payload == nullptr) return false;
  auto keyAdapter = internal::MakeStringSinkAdapter(key);
  auto valueAdapter = internal::MakeStringSinkAdapter(value);
  return reinterpret_cast<const CaspenPayloadTable*>(m_payload->table)
             ->getPair(m_payload, index, AsObject(&keyAdapter), AsObject(&valueAdapter)) != 0;
}

namespace internal {

LogListenerAdapter MakeLogListenerAdapter(std::weak_ptr<LogSink> sink) {
  return LogListenerAdapter{&kLogListenerTable, std::move(sink)};
}

StringSinkAdapter MakeStringSinkAdapter(StringSink& sink) {
  return StringSinkAdapter{&kStringSinkTable, &sink};
}

// Stores the address of the source, not a copy, so the source must neither move nor end while the
// adapter is in use.
DataSourceAdapter MakeDataSourceAdapter(const DataSource& source) {
  return DataSourceAdapter{&kDataSourceTable, &source};
}

// Allocated on the heap so that the address given to the SDK stays the same when ownership moves
// into SdkPlayer.
std::unique_ptr<SdkListenerBridge> MakeListenerBridge(std::weak_ptr<PlayerListener> listener) {
  auto bridge = std::make_unique<SdkListenerBridge>();
  bridge->table = &kListenerBridgeTable;
  bridge->listener = std::move(listener);
  return bridge;
}

}  // namespace internal

// --- SdkPlayer --------------------------------------------------------------------

SdkPlayer::SdkPlayer(CaspenObject* player, std::unique_ptr<internal::SdkListenerBridge> bridge)
    : m_player(player), m_bridge(std::move(bridge)) {
  // Until this runs the owner is null, so a notification sent from within the create call would
  // reach the listener with a null player.
  m_bridge->owner = this;
}

SdkPlayer::~SdkPlayer() {
  // The body runs before members are destroyed, so the bridge still exists while the SDK releases
  // the player.
  if (m_player != nullptr) release();
}

// Dereferences m_player, so callers check it for null first.
const CaspenPlayerTable* SdkPlayer::Table() const {
  return reinterpret_cast<const CaspenPlayerTable*>(m_player->table);
}

// The ## drops the comma when there are no further arguments, so SDK_CALL(start) becomes
// Table()->start(m_player). With a null player the arguments are not evaluated.
#define SDK_CALL(entry, ...) (m_player == nullptr ? -1 : Table()->entry(m_player, ##__VA_ARGS__))

std::int32_t SdkPlayer::setDataSource(const DataSource& source) {
  // Kept inside the source rather than on the stack, because the SDK may go on reading it after
  // this call returns.
  source.sdkObject = internal::MakeDataSourceAdapter(source);
  return SDK_CALL(setDataSource, AsObject(&source.sdkObject));
}
std::int32_t SdkPlayer::Unnamed2() {
  return 0;
}
// Operations count from one and table entries from zero: Operation3 calls entry2, Operation25
// calls entry24.
std::int32_t SdkPlayer::Operation3() {
  return SDK_CALL(entry2);
}
std::int32_t SdkPlayer::prepareAsync() {
  return SDK_CALL(prepareAsync);
}
std::int32_t SdkPlayer::start() {
  return SDK_CALL(start);
}
std::int32_t SdkPlayer::pause() {
  return SDK_CALL(pause);
}
std::int32_t SdkPlayer::stop() {
  return SDK_CALL(stop);
}
// Tests for null itself instead of using SDK_CALL, whose -1 would read as true.
bool SdkPlayer::isPlaying() {
  return m_player != nullptr && Table()->isPlaying(m_player) != 0;
}
std::int32_t SdkPlayer::seekTo(std::int32_t positionMs) {
  return SDK_CALL(seekTo, positionMs);
}
std::int32_t SdkPlayer::Operation10() {
  return SDK_CALL(entry9);
}
std::int32_t SdkPlayer::release() {
  const std::int32_t status = SDK_CALL(release);
  // Forgets the player only on status 0. After a failed release the pointer stays, so a later call
  // or the destructor tries again.
  if (m_player != nullptr && status == 0) m_player = nullptr;
  return status;
}
// Once the player is released, ms is left untouched, so check the status before reading it.
std::int32_t SdkPlayer::getCurrentPosition(std::int32_t& ms) {
  return SDK_CALL(getCurrentPosition, &ms);
}
std::int32_t SdkPlayer::getDuration(std::int32_t& ms) {
  return SDK_CALL(getDuration, &ms);
}
std::int32_t SdkPlayer::Operation14(std::int64_t argument) {
  return SDK_CALL(entry13, argument);
}
std::int32_t SdkPlayer::Operation15() {
  return SDK_CALL(entry14);
}
std::int32_t SdkPlayer::setVolume(float left, float right) {
  return SDK_CALL(setVolume, left, right);
}
std::int32_t SdkPlayer::getPlayableDuration(std::int32_t& ms) {
  return SDK_CALL(getPlayableDuration, &ms);
}
std::int32_t SdkPlayer::setOption(const char* key, const char* value) {
  return SDK_CALL(setOption, key, value);
}
std::int32_t SdkPlayer::Operation19(std::int64_t a, std::int64_t b, StringSink& text) {
  auto adapter = internal::MakeStringSinkAdapter(text);
  return SDK_CALL(entry18, a, b, AsObject(&adapter));
}
std::int32_t SdkPlayer::Operation20(StringSink& text) {
  auto adapter = internal::MakeStringSinkAdapter(text);
  return SDK_CALL(entry19, AsObject(&adapter));
}
std::int32_t SdkPlayer::Unnamed21() {
  return -1;
}
std::int32_t SdkPlayer::Operation22(std::int64_t argument) {
  return SDK_CALL(entry21, argument);
}
std::int32_t SdkPlayer::Operation23(std::int64_t argument) {
  return SDK_CALL(entry22, argument);
}
std::int32_t SdkPlayer::Operation24(const DataSource& source) {
  source.sdkObject = internal::MakeDataSourceAdapter(source);
  return SDK_CALL(entry23, AsObject(&source.sdkObject));
}
std::unique_ptr<SdkObject> SdkPlayer::Operation25(std::int64_t a, std::int64_t b) {
  if (m_player == nullptr) return nullptr;
  CaspenObject* object = Table()->entry24(m_player, a, b);
  return object == nullptr ? nullptr : std::make_unique<SdkObject>(object);
}

#undef SDK_CALL

// --- loading ----------------------------------------------------------------------

std::optional<pexa::win::DynamicLibrary> LoadLibraryUtf8(const std::string& path) {
  // Sets the error itself, since no load is attempted that could set one.
  if (path.empty()) {
    pexa::win::SetLastError(pexa::win::error::kModNotFound);
    return std::nullopt;
  }
  const bool valid = IsValidUtf8(path);
  auto library = pexa::win::DynamicLibrary::LoadFromPath(path);
  if (library) return std::move(*library);
  if (valid) {
    // Taken before any printing and put back at the end, because the output calls in between could
    // change the last error.
    const pexa::win::WinError code = library.error();
    WriteOut(std::string(text::kFailedToLoad) + path + std::string(text::kTheErrorIs) +
             std::to_string(code));
    if (const std::string loaderError = pexa::win::LastLoaderError(); !loaderError.empty()) {
      WriteErr(loaderError);
    }
    pexa::win::SetLastError(code);
  }
  return std::nullopt;
}

bool LoadSdk(const std::string& directory) {
  SdkState& state = State();
  if (state.sdkModule) return true;
  auto fileIn = [&](std::string_view dll) {
    return directory + "/" + pexa::win::LinuxLibraryFileName(dll);
  };
  auto ffmpeg = LoadLibraryUtf8(fileIn(text::kCaspenFfmpegDll));
  if (!ffmpeg) return false;
  // A failure here is not checked on its own; whether the player library loads decides the
  // outcome.
  auto placebo = LoadLibraryUtf8(fileIn(text::kPlaceboDll));
  auto player = LoadLibraryUtf8(fileIn(text::kBriskPlayerDll));
  // Read before the dependency handles are dropped, as dropping them could overwrite the error of
  // the player load.
  const pexa::win::WinError code = pexa::win::GetLastError();
  // The two dependencies stay mapped through the player library's own needs.
  ffmpeg.reset();
  placebo.reset();
  if (!player) {
    pexa::win::SetLastError(code);
    return false;
  }
  state.sdkModule = std::move(player);
  const auto& module = *state.sdkModule;
  // A symbol that does not resolve does not fail the load; the guard of that entry point then
  // answers its fixed value.
  state.createMediaPlayerC = Resolve<CaspenCreateMediaPlayerFn>(module, CASPEN_CREATE_MEDIA_PLAYER);
  state.getCaspenVersion = Resolve<CaspenGetVersionFn>(module, CASPEN_GET_VERSION);
  state.setCaspenGlobalOptionC = Resolve<CaspenSetGlobalOptionFn>(module, CASPEN_SET_GLOBAL_OPTION);
  state.getCaspenGlobalOptionC = Resolve<CaspenGetGlobalOptionFn>(module, CASPEN_GET_GLOBAL_OPTION);
  state.setCaspenLogListenerC = Resolve<CaspenSetLogListenerFn>(module, CASPEN_SET_LOG_LISTENER);
  // Clears whatever earlier steps left behind, so a successful load does not report a stale code.
  pexa::win::SetLastError(pexa::win::error::kSuccess);
  return true;
}

// Also works with nothing loaded, and LoadSdk can load afresh afterwards. Clearing the pointers
// does not stop existing SdkPlayers, which call through their own tables.
bool UnloadSdk() {
  SdkState& state = State();
  state.createMediaPlayerC = nullptr;
  state.getCaspenVersion = nullptr;
  state.setCaspenGlobalOptionC = nullptr;
  state.getCaspenGlobalOptionC = nullptr;
  state.setCaspenLogListenerC = nullptr;
  state.logListenerAdapter.reset();
  state.sdkModule.reset();
  sdkInitialised.store(false);
  return true;
}

void ShutdownSdk() {
  if (sdkInitialised.load()) UnloadSdk();
}

bool SdkInitialised() {
  return sdkInitialised.load(std::memory_order_acquire);
}

void SetSdkInitialised(bool initialised) {
  // Pairs with the acquire load in SdkInitialised: a thread that sees true also sees the entry
  // pointers written before this store.
  sdkInitialised.store(initialised, std::memory_order_release);
}

SdkEntries ResolvedEntries() {
  const SdkState& state = State();
  // All five fields are bool, so the compiler would not notice a swap; keep this order equal to
  // that of SdkEntries.
  return SdkEntries{state.createMediaPlayerC != nullptr, state.getCaspenVersion != nullptr,
                    state.setCaspenGlobalOptionC != nullptr,
                    state.getCaspenGlobalOptionC != nullptr,
                    state.setCaspenLogListenerC != nullptr};
}

// --- guarded entry points -----------------------------------------------------

std::unique_ptr<SdkPlayer> CreateUniqueMediaPlayer(
    const std::shared_ptr<PlayerListener>& listener) {
  auto bridge = internal::MakeListenerBridge(listener);
  const auto create = State().createMediaPlayerC;
  if (create == nullptr) return nullptr;
  CaspenObject* player = create(AsObject(bridge.get()));
  // The bridge is freed on return here, as no SdkPlayer takes it over.
  if (player == nullptr) return nullptr;
  return std::make_unique<SdkPlayer>(player, std::move(bridge));
}

const char* GetSdkVersion() {
  const auto version = State().getCaspenVersion;
  // The text is not copied: the pointer is the SDK's own.
  const char* text = version == nullptr ? nullptr : version();
  return text == nullptr ? "" : text;
}

std::int32_t SetGlobalOption(const char* key, const char* value, std::uintptr_t a,
                             std::uintptr_t b) {
  const auto set = State().setCaspenGlobalOptionC;
  return set == nullptr ? -1 : set(key, value, a, b);
}

std::string GetGlobalOption(const char* key, const char* key2) {
  const auto get = State().getCaspenGlobalOptionC;
  if (get == nullptr) return {};
  // Starts empty, so if the SDK writes nothing the answer is "", the same as for a missing entry.
  StringSink sink;
  auto adapter = internal::MakeStringSinkAdapter(sink);
  get(key, key2, AsObject(&adapter));
  return sink.Value();
}

std::int32_t SetLogListener(const std::shared_ptr<LogSink>& sink) {
  SdkState& state = State();
  const auto set = state.setCaspenLogListenerC;
  if (set == nullptr) return -1;
  if (sink) {
    // Detaches the old adapter before the assignment below frees it, since the SDK still holds its
    // raw pointer.
    if (state.logListenerAdapter) set(nullptr);
    state.logListenerAdapter =
        std::make_unique<internal::LogListenerAdapter>(internal::MakeLogListenerAdapter(sink));
    return set(AsObject(state.logListenerAdapter.get()));
  }
  // Removal keeps the same order: first the SDK lets go, then the adapter is freed.
  const std::int32_t status = set(nullptr);
  state.logListenerAdapter.reset();
  return status;
}

}  // namespace mardel

/*
 * Answers the UI module's calls about video players and carries the players' events back to it.
 * handle() turns a call into Json, run() finds its handler first among the calls that need no
 * player, then among those for one player by texture id, and a CallError thrown on the way becomes
 * the channel's error answer. create() joins a texture, two event channels and a scripted or
 * libmpv backend into a Player, whose backend starts once its main channel is listened to. Giving
 * a player up takes two calls: dispose frees its backend, texture and main channel, and
 * releaseExtendChannel then removes its entry.
 */
#include "vexo_video_player/video_player_plugin.h"

#include <malloc.h>

#include <cstdlib>
#include <utility>

#include "engine_plugins/plugin_constants.h"
#include "engine_plugins/registration.h"
#include "json_value.h"
#include "mpv_backend.h"
#include "player_names.h"
#include "scripted_backend.h"
#include "tulo/engine.h"
#include "tulo/event_loop.h"
#include "video_player_plugin_impl.h"

namespace engine_plugins {

using video_player::Json;
using video_player::VideoPlayerPlugin;
using video_player::VideoPlayerScript;
using video_player::internal::CallError;
using video_player::internal::Player;

namespace video_player {
namespace {

using namespace names;

// Gives the pages the C library holds free back to the system. A player's
// libmpv threads allocate from the C library's per-thread heaps, and what
// they free there stays resident unless it lies at a heap's top: with the
// next player's threads taking those heaps over, the process grew with every
// video a window played by the pages freed amid what is still in use.
void handBackFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// Looks an argument up without throwing: if args is no object or lacks the key, the result is one
// shared null value, which the typed readers below refuse or take as empty. Otherwise the
// reference points into args, which must outlive it.
const Json& arg(const Json& args, const char* key) {
  static const Json none;
  const auto it = args.is_object() ? args.find(key) : args.end();
  return it == args.end() ? none : *it;
}

// A missing key and a value of the wrong type end in the same error, since arg() gives null for a
// missing key and null is not text.
std::string textArg(const Json& args, const char* key) {
  const Json& value = arg(args, key);
  if (!value.is_string())
    throw CallError{kBadArgumentsCode, std::string("missing text argument ") + key};
  return value.get<std::string>();
}

double numberArg(const Json& args, const char* key) {
  const Json& value = arg(args, key);
  if (!value.is_number())
    throw CallError{kBadArgumentsCode, std::string("missing number argument ") + key};
  return value.get<double>();
}

// Takes only true or false: a 0 or 1 is a number in Json and is refused.
bool flagArg(const Json& args, const char* key) {
  const Json& value = arg(args, key);
  if (!value.is_boolean())
    throw CallError{kBadArgumentsCode, std::string("missing flag argument ") + key};
  return value.get<bool>();
}

// Lenient where the readers above are strict: a missing, null or non-object argument gives an
// empty map, and entries that are not text are left out, so {"a": "1", "b": 2} gives only "a".
// create() therefore works without options or headers.
std::map<std::string, std::string> textMapArg(const Json& args, const char* key) {
  std::map<std::string, std::string> map;
  const Json& value = arg(args, key);
  if (!value.is_object()) return map;
  for (const auto& [name, item] : value.items()) {
    if (item.is_string()) map[name] = item.get<std::string>();
  }
  return map;
}

// Built on the first call and shared by all plugin objects: the handlers capture nothing and get
// the plugin as a parameter, so no engine's state ends up in the table.
const std::map<std::string, VideoPlayerPlugin::GlobalHandler>& globalTable() {
  using P = VideoPlayerPlugin;
  static const std::map<std::string, P::GlobalHandler> table{
      {"init", [](P&, const Json&) -> Json { return nullptr; }},
      {"create", [](P& p, const Json& args) { return p.create(args); }},
      {"setGlobalOption",
       [](P& p, const Json& args) -> Json {
         // An assignment evaluates its right side first, so a missing value throws before
         // operator[] could add an empty entry for the key.
         p.globalOptions[textArg(args, "key")] = textArg(args, "value");
         return nullptr;
       }},
      {"setBrightness",
       [](P& p, const Json& args) -> Json {
         p.brightness = numberArg(args, "percent");
         return nullptr;
       }},
      {"getWinCurrentBrightness", [](P& p, const Json&) -> Json { return p.brightness; }},
      {"getCurrentVolumePercent", [](P& p, const Json&) -> Json { return p.systemVolume; }},
      {"setSystemVolume",
       [](P& p, const Json& args) -> Json {
         p.systemVolume = numberArg(args, "percent");
         return nullptr;
       }},
      // A desktop has no device orientation and no system bar to change.
      {"setOrientationPortrait", [](P&, const Json&) -> Json { return false; }},
      {"setOrientationLandscape", [](P&, const Json&) -> Json { return false; }},
      {"setSystemBar", [](P&, const Json&) -> Json { return nullptr; }},
  };
  return table;
}

// The handlers use player.backend() without a null check. run() makes that hold by refusing a
// released player for every method but releaseExtendChannel, whose handler makes no call on the
// backend.
const std::map<std::string, VideoPlayerPlugin::PlayerHandler>& playerTable() {
  using P = VideoPlayerPlugin;
  using std::chrono::milliseconds;
  static const std::map<std::string, P::PlayerHandler> table{
      {"play",
       [](P&, Player& player, const Json&) -> Json {
         player.backend()->play();
         return nullptr;
       }},
      {"pause",
       [](P&, Player& player, const Json&) -> Json {
         player.backend()->pause();
         return nullptr;
       }},
      {"seekTo",
       [](P&, Player& player, const Json& args) -> Json {
         // The cast drops any fraction of a millisecond: 1500.9 seeks to 1500.
         player.backend()->seekTo(
             milliseconds(static_cast<std::int64_t>(numberArg(args, "location"))));
         return nullptr;
       }},
      {"position",
       [](P&, Player& player, const Json&) -> Json {
         return player.backend()->position().count();
       }},
      {"setVolume",
       [](P&, Player& player, const Json& args) -> Json {
         player.backend()->setVolume(numberArg(args, "volume"));
         return nullptr;
       }},
      {"setSpeedRate",
       [](P&, Player& player, const Json& args) -> Json {
         player.backend()->setSpeed(numberArg(args, "speed"));
         return nullptr;
       }},
      {"setMute",
       [](P&, Player& player, const Json& args) -> Json {
         player.backend()->setMute(flagArg(args, "mute"));
         return nullptr;
       }},
      {"setLooping",
       [](P&, Player& player, const Json& args) -> Json {
         player.backend()->setLooping(flagArg(args, "looping"));
         return nullptr;
       }},
      {"setOption",
       [](P&, Player& player, const Json& args) -> Json {
         // Both texts are read before anything changes, so a call that lacks one leaves the stored
         // options and the backend as they were.
         const std::string key = textArg(args, "key");
         const std::string value = textArg(args, "value");
         player.options()[key] = value;
         player.backend()->applyOption(key, value);
         return nullptr;
       }},
      {"getOption",
       [](P&, Player& player, const Json& args) -> Json {
         const std::string key = textArg(args, "key");
         // The backend's own value wins, then the text last given by create or setOption, then
         // "0". A key that neither knows is thus answered with "0", not with an error.
         if (auto value = player.backend()->readOption(key)) return *value;
         const auto it = player.options().find(key);
         return it != player.options().end() ? it->second : std::string("0");
       }},
      {"getMetaData",
       [](P&, Player& player, const Json&) -> Json { return player.backend()->metaData(); }},
      {"getCurrentVideoFrame",
       [](P&, Player& player, const Json& args) -> Json {
         return player.backend()->saveFrame(textArg(args, "filePath"));
       }},
      {"dispose", [](P& p, Player& player, const Json&) { return p.dispose(player); }},
      {"releaseExtendChannel",
       [](P& p, Player& player, const Json&) { return p.releaseExtendChannel(player); }},
  };
  return table;
}

// The path of a "file://" address taken literally (no percent-decoding).
std::string mediaTarget(const std::string& uri) {
  const std::string scheme = kFileScheme;
  return uri.starts_with(scheme) ? uri.substr(scheme.size()) : uri;
}

}  // namespace

namespace internal {

Player::Player(tulo::BinaryMessenger& messenger, tulo::TextureRegistrar* textures,
               std::int64_t textureId, std::shared_ptr<tulo::PixelBufferTexture> texture)
    : m_messenger(messenger),
      m_textures(textures),
      m_textureId(textureId),
      m_texture(std::move(texture)),
      m_mainName(kVideoEventsPrefix + std::to_string(textureId)),
      m_extendName(kExtendEventsPrefix + std::to_string(textureId)) {
  // The stream handlers hold this weak pointer beside `this`: one that still runs after the
  // destructor has reset m_alive finds it expired and leaves the player alone.
  std::weak_ptr<bool> alive = m_alive;
  tulo::EventChannel(m_messenger, m_mainName)
      .setStreamHandler(std::make_unique<tulo::StreamHandlerFunctions>(
          [this, alive](const tulo::EncodableValue&,
                        std::unique_ptr<tulo::EventSink> sink) -> std::optional<tulo::MethodError> {
            if (!alive.expired()) listenMain(std::move(sink));
            return std::nullopt;
          },
          [this, alive](const tulo::EncodableValue&) -> std::optional<tulo::MethodError> {
            if (!alive.expired()) m_mainSink.reset();
            return std::nullopt;
          }));
  tulo::EventChannel(m_messenger, m_extendName)
      .setStreamHandler(std::make_unique<tulo::StreamHandlerFunctions>(
          [this, alive](const tulo::EncodableValue&,
                        std::unique_ptr<tulo::EventSink> sink) -> std::optional<tulo::MethodError> {
            if (!alive.expired()) m_extendSink = std::move(sink);
            return std::nullopt;
          },
          [this, alive](const tulo::EncodableValue&) -> std::optional<tulo::MethodError> {
            if (!alive.expired()) m_extendSink.reset();
            return std::nullopt;
          }));
}

// m_alive goes first, which silences the stream handlers, and the backend goes before the texture
// it draws into. After release() m_texture is null, so the texture is not unregistered twice.
Player::~Player() {
  m_alive.reset();
  m_backend.reset();
  if (m_textures && m_texture) m_textures->unregisterTexture(m_textureId);
  tulo::EventChannel(m_messenger, m_mainName).setStreamHandler(nullptr);
  tulo::EventChannel(m_messenger, m_extendName).setStreamHandler(nullptr);
}

void Player::listenMain(std::unique_ptr<tulo::EventSink> sink) {
  m_mainSink = std::move(sink);
  // The sink is already set here and the backend not yet started, so the waiting events go out in
  // their order and ahead of any that start() brings. Listening again later only replaces the
  // sink, as m_started keeps the backend from starting twice.
  for (auto& pending : m_pendingMain) pending(*m_mainSink);
  m_pendingMain.clear();
  if (!m_started && m_backend) {
    m_started = true;
    m_backend->start();
  }
}

// Counts stalls on the way out, whether or not anyone listens. A second bufferingStart within a
// stall and a bufferingEnd without one change nothing. A start at 150 ms and an end at 350 ms on
// the engine clock give one stall of 200 ms.
void Player::sendEvent(const Json& event) {
  const std::string name = event.value("event", "");
  if (name == "bufferingStart" && !m_stallStart) {
    ++m_stalls;
    m_stallStart = tulo::clock().now();
  } else if (name == "bufferingEnd" && m_stallStart) {
    m_stalledFor +=
        std::chrono::duration_cast<std::chrono::milliseconds>(tulo::clock().now() - *m_stallStart);
    m_stallStart.reset();
  }
  const tulo::EncodableValue value = encodableOf(event);
  if (m_mainSink) {
    m_mainSink->success(value);
  } else {
    m_pendingMain.push_back([value](tulo::EventSink& sink) { sink.success(value); });
  }
}

void Player::sendError(const std::string& code, const std::string& message) {
  if (m_mainSink) {
    m_mainSink->error(code, message);
  } else {
    // Errors wait in the same queue as events, so a late listener gets both in the order they were
    // sent.
    m_pendingMain.push_back([code, message](tulo::EventSink& sink) { sink.error(code, message); });
  }
}

// Unlike the main channel, nothing is queued here: without a listener the event is dropped.
void Player::sendExtendEvent(const Json& event) {
  if (m_extendSink) m_extendSink->success(encodableOf(event));
}

void Player::showFrame(const QImage& frame) {
  // After release() there is no texture, and a late frame is dropped.
  if (!m_texture) return;
  m_texture->setFrame(frame);
  if (m_textures) m_textures->markTextureFrameAvailable(m_textureId);
}

void Player::frameSwapped() {
  // Only constant members: the registrar is thread-safe and ignores the id
  // once the texture is gone.
  if (m_textures) m_textures->markTextureFrameAvailable(m_textureId);
}

// A stall still open is in the count already, but its time is added only at its bufferingEnd.
// Where the backend reports the same key, its value replaces the one counted here.
Json Player::statistics() const {
  Json values = {{"a_ave_a_speed", "0"},
                 {"an_buf_s_c", std::to_string(m_stalls)},
                 {"an_buf_t_dur", std::to_string(m_stalledFor.count())}};
  if (m_backend) {
    // Held in a variable because items() only refers to the object it walks, so a temporary would
    // be gone before the loop ran.
    const Json own = m_backend->statistics();
    for (const auto& [key, value] : own.items()) values[key] = value;
  }
  return values;
}

// The statistics are taken and sent first, since part of them comes from the backend. Dropping the
// backend is what makes released() true, and the memory is handed back only after that, when the
// backend's own blocks have been freed. The extended sink stays open for releaseExtendChannel().
void Player::release() {
  Json values = statistics();
  sendExtendEvent({{"event", "onStat"}, {"values", values}});
  m_backend.reset();
  handBackFreedMemory();
  if (m_textures && m_texture) m_textures->unregisterTexture(m_textureId);
  m_texture.reset();
  m_mainSink.reset();
  m_pendingMain.clear();
  tulo::EventChannel(m_messenger, m_mainName).setStreamHandler(nullptr);
}

void Player::releaseExtendChannel() {
  if (m_extendSink) m_extendSink->endOfStream();
  m_extendSink.reset();
}

}  // namespace internal

VideoPlayerPlugin::VideoPlayerPlugin(tulo::PluginRegistrar& registrar,
                                     std::shared_ptr<VideoPlayerScript> script)
    : m_channel(registrar.messenger(), kChannel),
      m_messenger(registrar.messenger()),
      m_textures(registrar.textureRegistrar()),
      m_script(std::move(script)) {
  // The script gets a pointer to this plugin so that it can emit events on its own; the destructor
  // takes it back. Without a script, the libmpv warm-up begins here and create() uses it.
  if (m_script) m_script->attach(this);
  else m_warmup = std::make_unique<internal::MpvWarmup>();
  m_channel.setMethodCallHandler(
      [this](const tulo::MethodCall& call, std::unique_ptr<tulo::MethodResult> result) {
        handle(call, std::move(result));
      });
}

// No call may arrive while the parts go, so the handler is cleared first. The players are cleared
// by hand because m_warmup is declared after them and would otherwise be destroyed before them.
VideoPlayerPlugin::~VideoPlayerPlugin() {
  m_channel.setMethodCallHandler({});
  if (m_script) m_script->detach(this);
  m_players.clear();
}

Player* VideoPlayerPlugin::livePlayer(std::int64_t textureId) {
  const auto it = m_players.find(textureId);
  return it == m_players.end() || it->second->released() ? nullptr : it->second.get();
}

void VideoPlayerPlugin::deliver(std::int64_t textureId, const ScriptStep& step) {
  Player* player = livePlayer(textureId);
  if (!player) return;
  // The cast gives null for a libmpv backend, so a step reaches scripted players only.
  // livePlayer() has ruled out a null backend.
  if (auto* scripted = dynamic_cast<internal::ScriptedBackend*>(player->backend()))
    scripted->deliver(step);
}

// The id comes from the texture registrar, or from a counter starting at 1 when the engine has
// none. The player enters m_players only once it has its backend, so a failed create leaves no
// entry.
Json VideoPlayerPlugin::create(const Json& args) {
  std::shared_ptr<tulo::PixelBufferTexture> texture;
  std::int64_t id = 0;
  if (m_textures) {
    texture = std::make_shared<tulo::PixelBufferTexture>();
    id = m_textures->registerTexture(texture);
  } else {
    id = m_nextId++;
  }
  auto player = std::make_unique<Player>(m_messenger, m_textures, id, texture);
  // Set before the backend is made, because the libmpv backend receives these options at its
  // creation.
  player->options() = textMapArg(args, "option");
  if (m_script) {
    // m_created counts the players made so far, so the first one gets index 0. Without any
    // sequence the player gets no steps and stays silent until the script emits something.
    const auto* steps = m_script->sequenceFor(m_created);
    player->setBackend(std::make_unique<internal::ScriptedBackend>(
        *player, steps ? *steps : std::vector<ScriptStep>{}, m_script->frameColor(),
        m_script->statistics()));
  } else {
    const Json& uri = arg(args, "uri");
    if (!uri.is_string() || uri.get<std::string>().empty()) {
      // The throw destroys the local player, whose destructor unregisters the texture and both
      // stream handlers again.
      throw CallError{kBadArgumentsCode, "the player has no media address"};
    }
    player->setBackend(internal::createMpvBackend(
        *player,
        {mediaTarget(uri.get<std::string>()), textMapArg(args, "headers"), player->options()},
        m_warmup.get()));
  }
  ++m_created;
  m_players[id] = std::move(player);
  return Json{{"textureId", id}};
}

// The player stays in m_players, so that its extended channel can still be released by texture id.
Json VideoPlayerPlugin::dispose(Player& player) {
  player.release();
  return nullptr;
}

Json VideoPlayerPlugin::releaseExtendChannel(Player& player) {
  player.releaseExtendChannel();
  // Erasing destroys `player`, so nothing may use it after this line. Called before dispose, this
  // method only ends the extended stream and the player lives on.
  if (player.released()) m_players.erase(player.textureId());
  return nullptr;
}

Json VideoPlayerPlugin::run(const std::string& method, const Json& args, bool& known) {
  known = true;
  if (const auto global = globalTable().find(method); global != globalTable().end()) {
    return global->second(*this, args);
  }
  const auto handler = playerTable().find(method);
  // The method is checked before the player, so an unknown method is answered as not implemented
  // even with a bad texture id.
  if (handler == playerTable().end()) {
    known = false;
    return nullptr;
  }
  const Json& id = arg(args, "textureId");
  // Only an integer Json number can name a player; text, a fraction or a missing id is answered
  // like an unknown one.
  const auto it = id.is_number_integer() ? m_players.find(id.get<std::int64_t>()) : m_players.end();
  // A released player only takes the release of its extended channel.
  if (it == m_players.end() || (it->second->released() && method != "releaseExtendChannel")) {
    throw CallError{kUnknownPlayerCode, "no player with texture id " + id.dump()};
  }
  return handler->second(*this, *it->second, args);
}

void VideoPlayerPlugin::handle(const tulo::MethodCall& call,
                               std::unique_ptr<tulo::MethodResult> result) {
  const Json args = internal::jsonOf(call.arguments);
  if (m_script) {
    // Recorded before anything can fail, so the script also sees calls that end in an error. A
    // scripted failure then answers without running the handler: the player's state does not
    // change, and the player need not exist.
    m_script->record({call.method, args});
    if (const auto* failure = m_script->failureFor(call.method)) {
      result->error(failure->code, failure->message);
      return;
    }
  }
  try {
    bool known = false;
    Json answer = run(call.method, args, known);
    if (!known) {
      result->notImplemented();
      return;
    }
    // The handler has already run, so its effects stay and its errors still reach the caller; only
    // the answer is replaced. create keeps its real answer, because the caller needs the true
    // texture id for its later calls.
    if (m_script && call.method != "create") {
      if (const Json* scripted = m_script->answerFor(call.method)) answer = *scripted;
    }
    result->success(internal::encodableOf(answer));
  } catch (const CallError& error) {
    result->error(error.code, error.message);
  }
}

// Blocks of this size and larger are mapped apart from the heap.
constexpr int kMappedBlockBytes = 128 * 1024;

// The C library raises its threshold for mapping a large block to the size
// of each mapped block it frees: once a player's demuxer and decoder have
// freed buffers of a few megabytes, their buffers below that size come from
// the heap's per-thread arenas, whose freed pages stay resident and scatter,
// and the process grew by half a megabyte with every video a window played.
// A fixed threshold keeps those buffers mapped, and returned when freed.
void keepLargeBlocksMapped() {
#ifdef __GLIBC__
  // Setting the threshold by hand also turns off its automatic raising, for the whole process. A 1
  // MiB block is thus still mapped apart after a 4 MiB one was freed.
  mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
#endif
}

}  // namespace video_player

// The threshold is set before any player can allocate. An unset or empty variable and a refused
// script all leave `script` null, which selects libmpv playback.
void registerVideoPlayerPlugin(tulo::PluginRegistrar& registrar) {
  video_player::keepLargeBlocksMapped();
  std::shared_ptr<VideoPlayerScript> script;
  // A refused script has been said on standard error: the player plays for real.
  if (const char* path = std::getenv(video_player::kScriptEnv); path && *path)
    script = VideoPlayerScript::fromFile(path);
  registrar.addPlugin(std::make_unique<VideoPlayerPlugin>(registrar, std::move(script)));
}

// Takes the script from the caller, who can keep a share of it to emit events and read the
// recorded calls; the environment variable is not looked at.
void registerScriptedVideoPlayerPlugin(tulo::PluginRegistrar& registrar,
                                       std::shared_ptr<VideoPlayerScript> script) {
  registrar.addPlugin(std::make_unique<VideoPlayerPlugin>(registrar, std::move(script)));
}

}  // namespace engine_plugins

// C linkage keeps the name unmangled, so it can be found by exactly this text.
extern "C" void VexoVideoPlayerPluginRegisterWithRegistrar(TuloPluginRegistrarRef registrar) {
  engine_plugins::registerVideoPlayerPlugin(*tulo::pluginRegistrarFromRef(registrar));
}

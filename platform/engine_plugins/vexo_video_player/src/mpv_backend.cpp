#include "mpv_backend.h"

#include <mpv/client.h>
#include <mpv/render.h>

#include <QObject>
#include <QSize>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "player_names.h"
#include "tulo/clock.h"
#include "tulo/error_zone.h"
#include "tulo/event_loop.h"
#include "tulo/texture_registrar.h"
#include "vexo_video_player/video_player_plugin.h"
#include "video_player_plugin_impl.h"

namespace engine_plugins::video_player::internal {
namespace {

using namespace names;

// Audio outputs tried in order; "null" keeps the clock running without sound.
constexpr char kAudioOutputs[] = "pulse,alsa,null";
// How far before its duration the end of a medium still counts as its end
// (the last frame's time, rounding of the container's duration).
constexpr std::int64_t kEndToleranceMs = 500;
// The "extra" of the error sent when a network stream ends before the end of
// its medium (the connection was cut, the server stopped sending).
constexpr int kEarlyEndError = MPV_ERROR_LOADING_FAILED;
constexpr char kEarlyEndMessage[] = "the stream ended before the end of the media";
// A medium opened (or opened again) that has not initialised within this
// time on the engine clock failed: its stream stalled before its header and
// first frames came, and libmpv would wait on it far longer.
constexpr std::chrono::milliseconds kOpenTimeout{10'000};
constexpr int kOpenTimeoutError = MPV_ERROR_LOADING_FAILED;
constexpr char kOpenTimeoutMessage[] = "the stream stalled before the media could be opened";

Json jsonOfNode(const mpv_node& node) {
  switch (node.format) {
    case MPV_FORMAT_STRING:
      return node.u.string ? Json(node.u.string) : Json(nullptr);
    case MPV_FORMAT_FLAG:
      return node.u.flag != 0;
    case MPV_FORMAT_INT64:
      return node.u.int64;
    case MPV_FORMAT_DOUBLE:
      return node.u.double_;
    case MPV_FORMAT_NODE_ARRAY: {
      Json list = Json::array();
      for (int i = 0; i < node.u.list->num; ++i) list.push_back(jsonOfNode(node.u.list->values[i]));
      return list;
    }
    case MPV_FORMAT_NODE_MAP: {
      Json map = Json::object();
      for (int i = 0; i < node.u.list->num; ++i)
        map[node.u.list->keys[i]] = jsonOfNode(node.u.list->values[i]);
      return map;
    }
    default:
      return nullptr;
  }
}

// An opaque frame of `size` in the texture's native format (libmpv writes
// the fourth byte opaque, as the painter expects), its rows aligned as libmpv's software
// renderer prefers. The pixels are freed with the last QImage that holds them.
QImage newFrame(QSize size) {
  const std::size_t stride = (static_cast<std::size_t>(size.width()) * 4 + 63) / 64 * 64;
  auto* pixels = static_cast<uchar*>(std::aligned_alloc(64, stride * size.height()));
  if (!pixels) return {};
  return QImage(pixels, size.width(), size.height(), static_cast<qsizetype>(stride),
                QImage::Format_RGB32, [](void* p) { std::free(p); }, pixels);
}

// The size a frame is drawn at: the size the largest view of the texture
// shows it at, else the video's display size; none before the engine thread
// knows the video's size (it announces the player then, so that no frame
// reaches the views ahead of that). A view stretches its frame over its
// rectangle; a frame of that very size is copied as it is, and the scaling
// is done here, off the engine thread.
QSize drawSize(QSize video, QSize view) {
  return video.isEmpty() || view.isEmpty() ? video : view;
}

// What a frame is drawn at while there is no size to draw it at: small, and
// never handed to the texture.
constexpr QSize kUnsizedFrame(16, 16);

// Draws libmpv's frames on a thread of its own and swaps each into the
// player's texture: the engine thread only takes the frame and repaints.
// The thread calls nothing of libmpv but the render functions (libmpv's core
// waits on its renderer, so a renderer that also waited on the core would
// stall both). Created and destroyed on the engine thread; the rest of it
// runs on the render thread unless a member says otherwise.
class FrameRenderer {
 public:
  // `shown` runs on the render thread after each frame is in the texture.
  FrameRenderer(mpv_render_context* render, std::shared_ptr<tulo::PixelBufferTexture> texture,
                std::function<void(QSize)> shown)
      : m_render(render), m_texture(std::move(texture)), m_shown(std::move(shown)) {
    if (m_texture) m_texture->setViewSizeListener([this] { wake(); });
    m_thread = std::thread([this] { loop(); });
  }

  ~FrameRenderer() {
    retire();
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
  }

  // Any thread: libmpv has something to draw, or the view changed. The
  // notice is given under the lock, so that it is over once the destructor
  // holds it.
  void wake() {
    std::lock_guard lock(m_mutex);
    m_wanted = true;
    m_wake.notify_one();
  }

  // Engine thread: from now on the frames libmpv hands over are drawn aside,
  // nothing reaches the texture or the views, and no frame is announced:
  // the player is going, but libmpv's video output, which waits until its
  // frame is drawn, still has to be let go.
  void retire() {
    if (m_texture) m_texture->setViewSizeListener({});
    std::lock_guard lock(m_mutex);
    m_retired = true;
  }

  // Engine thread: the video's display size (a new one draws again).
  void setVideoSize(QSize size) {
    std::lock_guard lock(m_mutex);
    if (m_videoSize == size) return;
    m_videoSize = size;
    m_wanted = true;
    m_wake.notify_one();
  }

  // Any thread: the frame drawn last (for a texture-less player, or the
  // saved picture when libmpv takes none).
  QImage lastFrame() const {
    if (m_texture) return m_texture->frame();
    std::lock_guard lock(m_mutex);
    return m_ownFrame;
  }

 private:
  // Draws when libmpv has a new frame, and the current one again when the
  // size to draw at changes; nothing before libmpv's first frame (it would
  // draw black). libmpv's video output waits until each frame it hands over
  // is drawn, and its core waits on the video output meanwhile: the first
  // frame, which comes before the engine thread could read the video's size
  // from the core, is drawn all the same, aside, so that the core goes on
  // (and gives the engine thread the size) at once.
  void loop() {
    QSize drawn;
    bool hadFrame = false;
    std::unique_lock lock(m_mutex);
    while (true) {
      m_wake.wait(lock, [this] { return m_wanted || m_stop; });
      if (m_stop) return;
      m_wanted = false;
      const QSize video = m_videoSize;
      const bool retired = m_retired;
      lock.unlock();
      const bool frame = (mpv_render_context_update(m_render) & MPV_RENDER_UPDATE_FRAME) != 0;
      hadFrame = hadFrame || frame;
      const QSize size = drawSize(video, m_texture ? m_texture->viewSize() : QSize());
      if (retired) {
        if (frame) drawAside();
      } else if (size.isEmpty()) {
        if (frame) drawAside();
      } else if (hadFrame && (frame || size != drawn) && draw(size)) {
        drawn = size;
      }
      lock.lock();
    }
  }

  // Draws the current frame into a buffer of its own that nothing shows.
  void drawAside() {
    if (m_aside.isNull()) m_aside = newFrame(kUnsizedFrame);
    if (!m_aside.isNull() && render(m_aside)) mpv_render_context_report_swap(m_render);
  }

  bool render(QImage& target) {
    int dimensions[2] = {target.width(), target.height()};
    std::size_t stride = static_cast<std::size_t>(target.bytesPerLine());
    char format[] = "bgra";  // Format_RGB32's byte order, the fourth byte opaque
    mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, dimensions},
                                 {MPV_RENDER_PARAM_SW_FORMAT, format},
                                 {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                 {MPV_RENDER_PARAM_SW_POINTER, target.bits()},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    return mpv_render_context_render(m_render, params) >= 0;
  }

  // Draws the current frame at `size` into a spare buffer and swaps it in.
  bool draw(QSize size) {
    QImage target = spare(size);
    if (target.isNull()) return false;
    if (!render(target)) {
      m_spares.push_back(std::move(target));
      return false;
    }
    if (m_texture) {
      m_texture->swapFrame(target);
    } else {
      std::lock_guard lock(m_mutex);
      std::swap(m_ownFrame, target);
    }
    if (!target.isNull()) m_spares.push_back(std::move(target));
    m_shown(size);
    mpv_render_context_report_swap(m_render);
    return true;
  }

  // A buffer of `size` that nothing else holds (a view may still paint the
  // frame it took last), so that drawing into it copies nothing.
  QImage spare(QSize size) {
    std::erase_if(m_spares, [&](const QImage& image) { return image.size() != size; });
    for (auto it = m_spares.begin(); it != m_spares.end(); ++it) {
      if (it->isDetached()) {
        // The last other holder let go before this thread draws into it.
        std::atomic_thread_fence(std::memory_order_acquire);
        QImage free = std::move(*it);
        m_spares.erase(it);
        return free;
      }
    }
    // Frames a view still holds are let go; a new buffer takes their place.
    if (m_spares.size() >= kMaxSpares) m_spares.erase(m_spares.begin());
    return newFrame(size);
  }

  static constexpr std::size_t kMaxSpares = 3;

  mpv_render_context* const m_render;
  const std::shared_ptr<tulo::PixelBufferTexture> m_texture;
  const std::function<void(QSize)> m_shown;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_wanted = false;
  bool m_stop = false;
  bool m_retired = false;
  QSize m_videoSize;
  QImage m_ownFrame;
  std::vector<QImage> m_spares;
  QImage m_aside;
  std::thread m_thread;
};

// The audio outputs a new instance is set up with.
std::string audioOutputs() {
  const char* audio = std::getenv(kAudioOutputEnv);
  return audio && *audio ? audio : kAudioOutputs;
}

// A libmpv core, initialised, with its software renderer and nothing opened.
// Destroys what it holds unless a player took it.
struct MpvCore {
  MpvCore() = default;
  MpvCore(MpvCore&& other) noexcept
      : mpv(std::exchange(other.mpv, nullptr)), render(std::exchange(other.render, nullptr)) {}
  MpvCore& operator=(MpvCore&&) = delete;
  ~MpvCore() {
    if (render) mpv_render_context_free(render);
    if (mpv) mpv_terminate_destroy(mpv);
  }
  mpv_handle* mpv = nullptr;
  mpv_render_context* render = nullptr;
};

// Sets up a core with the player's fixed options and `audio` as its outputs
// (callable from any thread). Throws CallError when libmpv cannot be set up.
MpvCore makeCore(const std::string& audio) {
  MpvCore core;
  core.mpv = mpv_create();
  if (!core.mpv) throw CallError{kCreateFailedCode, "libmpv could not be created"};
  const std::pair<const char*, const char*> options[] = {
      {"vo", "libmpv"},
      {"ao", audio.c_str()},
      {"pause", "yes"},
      {"keep-open", "yes"},
      {"idle", "yes"},
      {"hwdec", "no"},
      {"terminal", "no"},
      {"config", "no"},
      {"load-scripts", "no"},
      {"ytdl", "no"},
      {"input-default-bindings", "no"},
      {"osc", "no"},
      {"audio-display", "no"},
      {"sub-auto", "no"},
      // libmpv's own scripts (statistics page, console, profiles) only
      // hold up the start.
      {"load-stats-overlay", "no"},
      {"load-osd-console", "no"},
      {"load-auto-profiles", "no"},
      // Hand each frame to the renderer when it is due, not ahead of time
      // with the render call waiting for it.
      {"video-timing-offset", "0"},
      // The picture fills the frame it is drawn into, as a view fills its
      // rectangle with the frame.
      {"keepaspect", "no"},
      // A frame-threaded decoder gives its first picture only once each of
      // its threads holds a frame: one per core (libmpv's default) holds up
      // the first picture by as many frames, and three keep up with a
      // 1080p stream.
      {"vd-lavc-threads", "3"},
  };
  for (const auto& [name, value] : options) mpv_set_option_string(core.mpv, name, value);
  if (const char* log = std::getenv(kLogFileEnv); log && *log)
    mpv_set_option_string(core.mpv, "log-file", log);
  if (mpv_initialize(core.mpv) < 0)
    throw CallError{kCreateFailedCode, "libmpv could not be initialised"};
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
      {MPV_RENDER_PARAM_INVALID, nullptr}};
  if (mpv_render_context_create(&core.render, core.mpv, params) < 0) {
    core.render = nullptr;
    throw CallError{kCreateFailedCode, "libmpv has no software renderer"};
  }
  return core;
}

// Plays one medium through libmpv: events and property changes come from
// libmpv's threads as wake-ups, which hop to the engine thread before
// anything touches the channels; frames are drawn by a FrameRenderer. The
// engine thread asks libmpv's core without waiting for it where it can
// (commands and property changes are queued). Engine thread.
class MpvBackend : public PlayerBackend {
 public:
  MpvBackend(PlayerHost& host, const MediaRequest& request, std::optional<MpvCore> warm)
      : m_host(host),
        m_zone(tulo::ErrorZone::current()),
        m_target(request.target),
        m_network(request.target.find("://") != std::string::npos) {
    MpvCore core = warm ? std::move(*warm) : makeCore(audioOutputs());
    m_mpv = std::exchange(core.mpv, nullptr);
    m_render = std::exchange(core.render, nullptr);
    if (!request.headers.empty()) setHeaders(request.headers);
    m_renderer = std::make_unique<FrameRenderer>(
        m_render, host.texture(), [this](QSize size) { frameShown(size); });
    mpv_render_context_set_update_callback(m_render, &MpvBackend::onRenderUpdate, this);
    mpv_set_wakeup_callback(m_mpv, &MpvBackend::onWakeup, this);
    mpv_observe_property(m_mpv, 0, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(m_mpv, 0, "paused-for-cache", MPV_FORMAT_FLAG);
    mpv_observe_property(m_mpv, 0, "cache-buffering-state", MPV_FORMAT_INT64);
    mpv_observe_property(m_mpv, 0, "demuxer-cache-state", MPV_FORMAT_NODE);
    mpv_observe_property(m_mpv, 0, "eof-reached", MPV_FORMAT_FLAG);
    mpv_observe_property(m_mpv, 0, "time-pos", MPV_FORMAT_DOUBLE);
    for (const auto& [key, value] : request.options) applyOption(key, value);
    command({"loadfile", request.target.c_str()});
    watchOpening();
  }

  ~MpvBackend() override {
    // libmpv's video output is let go while the renderer still draws what it
    // hands over (aside): a frame handed over that nobody draws would hold
    // the output's end, and the engine thread waiting for it, until libmpv
    // gives up on it (a frame can be pending when the player goes, its
    // renderer not yet woken on a busy machine). Deselecting the video
    // closes the output before the call returns.
    m_renderer->retire();
    mpv_set_property_string(m_mpv, "vid", "no");
    // After these no libmpv thread calls back; posted work dies with m_context.
    mpv_render_context_set_update_callback(m_render, nullptr, nullptr);
    m_renderer.reset();
    mpv_render_context_free(m_render);
    mpv_terminate_destroy(m_mpv);
    m_context.reset();
  }

  // After a failure the medium is opened again where it stopped (one that
  // could not be opened at all stays failed: reading it again would fail the
  // same way; a stream cut or stalled before it initialised is read again);
  // at the end it plays again from the start.
  void play() override {
    m_wantsPlay = true;
    if (m_failed && m_reopenable) {
      reopen(m_lastPosition);
    } else if (m_eof) {
      command({"seek", "0", "absolute"});
    }
    setFlag("pause", false);
  }
  // A medium that failed (a cut) is opened again where it stopped, paused:
  // its wait ends once it holds the picture there, not only at the next play.
  void pause() override {
    m_wantsPlay = false;
    if (m_failed && m_reopenable) {
      reopen(m_lastPosition);
      return;
    }
    setFlag("pause", true);
  }
  // The position reads the target at once; libmpv's own follows. A failed
  // medium reads nothing more, so it is opened again at the target. A seek
  // leaves the end behind at once (libmpv tells so only later): a play that
  // follows it plays from the target, not from the start.
  void seekTo(std::chrono::milliseconds location) override {
    m_lastPosition = location.count();
    m_eof = false;
    if (m_failed && m_reopenable) {
      reopen(location.count());
      return;
    }
    const std::string seconds = std::to_string(static_cast<double>(location.count()) / 1000.0);
    command({"seek", seconds.c_str(), m_precise ? "absolute+exact" : "absolute"});
  }
  // The playing position as libmpv last reported it (its "time-pos" is
  // observed, so reading it never waits for the core); once the medium has
  // failed, the last one known.
  std::chrono::milliseconds position() override {
    return std::chrono::milliseconds(m_lastPosition);
  }
  void setVolume(double volume) override { setDouble("volume", volume * 100.0); }
  void setSpeed(double speed) override { setDouble("speed", speed); }
  void setMute(bool mute) override { setFlag("mute", mute); }
  void setLooping(bool looping) override { setText("loop-file", looping ? "inf" : "no"); }

  void applyOption(const std::string& key, const std::string& value) override {
    if (key == kSpeedOption) {
      char* end = nullptr;
      const double speed = std::strtod(value.c_str(), &end);
      if (end != value.c_str() && speed > 0.0) setSpeed(speed);
    } else if (key == kPreciseSeekOption || key == kEnablePreciseSeekOption) {
      m_precise = value == "1";
      setText("hr-seek", m_precise ? "yes" : "no");
    } else if (key == kSubtitleOption) {
      setText("sid", value.c_str());
    }
  }

  std::optional<std::string> readOption(const std::string& key) override {
    if (key != kIsHdrOption) return std::nullopt;
    const std::string gamma = textProperty("video-params/gamma");
    return gamma == "pq" || gamma == "hlg" ? "1" : "0";
  }

  std::string metaData() override {
    mpv_node node;
    if (mpv_get_property(m_mpv, "metadata", MPV_FORMAT_NODE, &node) < 0) return "{}";
    Json tags = jsonOfNode(node);
    mpv_free_node_contents(&node);
    return tags.is_object() ? tags.dump() : "{}";
  }

  bool saveFrame(const std::string& path) override {
    const char* shot[] = {"screenshot-to-file", path.c_str(), "video", nullptr};
    if (mpv_command(m_mpv, shot) >= 0 && std::filesystem::exists(path)) return true;
    // The frame shown last, when libmpv cannot take one.
    const QImage last = m_renderer->lastFrame();
    return !last.isNull() && last.save(QString::fromStdString(path));
  }

 private:
  static void onWakeup(void* self) { static_cast<MpvBackend*>(self)->postDrain(); }
  static void onRenderUpdate(void* self) { static_cast<MpvBackend*>(self)->m_renderer->wake(); }

  // libmpv threads: queues one run of drainEvents on the engine thread.
  void postDrain() {
    if (m_eventsPosted.exchange(true)) return;
    tulo::postTask(m_context.get(), m_zone, [this] { drainEvents(); });
  }

  void drainEvents() {
    m_eventsPosted = false;
    while (true) {
      const mpv_event* event = mpv_wait_event(m_mpv, 0);
      if (event->event_id == MPV_EVENT_NONE) break;
      handle(*event);
    }
  }

  void handle(const mpv_event& event) {
    switch (event.event_id) {
      case MPV_EVENT_FILE_LOADED:
        m_loaded = true;
        m_hasVideo = textProperty("vid") != "no";
        readVideoSize();
        announceInitialized();
        announceAudioStart();
        break;
      case MPV_EVENT_VIDEO_RECONFIG:
        readVideoSize();
        announceInitialized();
        break;
      case MPV_EVENT_PLAYBACK_RESTART:
        // Playing again after a seek: a cut that failed the medium lies
        // behind, so the position, the end and later errors count again (a
        // medium that failed before it initialised waits to be opened again).
        if (m_initialized) m_failed = false;
        // The medium opened again has its frames: the wait that its failure
        // began is over, as a player reports the end of a buffering.
        if (std::exchange(m_reopening, false)) {
          m_buffering = false;
          m_host.sendEvent({{"event", "bufferingEnd"}});
          // libmpv's own pause at the failed stream's end can land after the
          // reopen asked for the last state, or leave no change to tell:
          // the state is asked again here and told once.
          const bool paused = !m_wantsPlay;
          setFlag("pause", paused);
          if (!std::exchange(m_stateTold, true) && m_initialized) {
            m_host.sendEvent({{"event", paused ? "onPause" : "onStart"}});
          }
          m_paused = paused;
        }
        break;
      case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(event.data);
        if (end && end->reason == MPV_END_FILE_REASON_ERROR)
          fail(end->error, mpv_error_string(end->error));
        break;
      }
      case MPV_EVENT_PROPERTY_CHANGE:
        propertyChanged(*static_cast<const mpv_event_property*>(event.data));
        break;
      default:
        break;
    }
  }

  void propertyChanged(const mpv_event_property& property) {
    const std::string name = property.name;
    if (property.format == MPV_FORMAT_NONE || !property.data) return;
    if (name == "pause") {
      const bool paused = *static_cast<const int*>(property.data) != 0;
      if (m_initialized && m_paused && *m_paused != paused) {
        m_host.sendEvent({{"event", paused ? "onPause" : "onStart"}});
        m_stateTold = true;
      }
      m_paused = paused;
    } else if (name == "paused-for-cache") {
      const bool waiting = *static_cast<const int*>(property.data) != 0;
      if (waiting != m_buffering) {
        m_buffering = waiting;
        m_host.sendEvent({{"event", waiting ? "bufferingStart" : "bufferingEnd"}});
      }
    } else if (name == "cache-buffering-state") {
      if (m_buffering) {
        m_host.sendEvent({{"event", "bufferPercent"},
                          {"percent", *static_cast<const std::int64_t*>(property.data)}});
      }
    } else if (name == "demuxer-cache-state") {
      cacheChanged(jsonOfNode(*static_cast<const mpv_node*>(property.data)));
    } else if (name == "eof-reached") {
      const bool eof = *static_cast<const int*>(property.data) != 0;
      if (eof && !m_eof && m_initialized) {
        reachedEnd();
      } else if (eof && !m_eof && !m_failed) {
        // Its data ended before the medium could be played at all.
        failBeforeInitialized(kEarlyEndError, kEarlyEndMessage);
      }
      m_eof = eof;
    } else if (name == "time-pos") {
      if (!m_failed) {
        m_lastPosition = std::llround(*static_cast<const double*>(property.data) * 1000.0);
        m_hasPosition = true;
        announceAudioStart();
      }
    }
  }

  // The demuxer has no more data. A network stream that stops short of its
  // duration was cut, not played to its end.
  void reachedEnd() {
    if (m_failed) return;
    position();
    if (m_network && m_durationMs > 0 && m_lastPosition < m_durationMs - kEndToleranceMs) {
      fail(kEarlyEndError, kEarlyEndMessage);
      return;
    }
    m_host.sendEvent({{"event", "completed"}});
  }

  // Loads the medium again from `positionMs`, for a stream that failed (a cut
  // connection): libmpv reads a failed stream no more. Speed, volume and the
  // other settings are libmpv's own and stay; the player is the same one, so
  // its "initialized" and "firstFrame" are not sent again (one that failed
  // before either sends it when the medium opened again gets that far).
  // libmpv paused at the failure by itself (the stream's end holds the last
  // frame): the medium plays on or stays paused as the last play or pause
  // asked, and its
  // "onStart" or "onPause" tells so; its "bufferingEnd" follows once it plays
  // again.
  void reopen(std::int64_t positionMs) {
    m_failed = false;
    m_eof = false;
    m_hasPosition = false;
    m_reopening = true;
    m_stateTold = false;
    m_lastPosition = positionMs;
    setFlag("pause", !m_wantsPlay);
    const std::string start = "start=" + std::to_string(static_cast<double>(positionMs) / 1000.0);
    const std::pair<const char*, const char*> items[] = {{"name", "loadfile"},
                                                         {"url", m_target.c_str()},
                                                         {"flags", "replace"},
                                                         {"options", start.c_str()}};
    std::vector<char*> keys;
    std::vector<mpv_node> values;
    for (const auto& [key, value] : items) {
      keys.push_back(const_cast<char*>(key));
      mpv_node node;
      node.format = MPV_FORMAT_STRING;
      node.u.string = const_cast<char*>(value);
      values.push_back(node);
    }
    mpv_node_list map{static_cast<int>(values.size()), values.data(), keys.data()};
    mpv_node args;
    args.format = MPV_FORMAT_NODE_MAP;
    args.u.list = &map;
    mpv_command_node_async(m_mpv, 0, &args);
    watchOpening();
  }

  // Fails the medium once it has stayed uninitialised for kOpenTimeout.
  void watchOpening() {
    if (m_initialized) return;
    m_openTimer = tulo::Timer::singleShot(kOpenTimeout, [this] {
      if (!m_initialized && !m_failed) failBeforeInitialized(kOpenTimeoutError, kOpenTimeoutMessage);
    });
  }

  // A medium whose data ended or stalled before it initialised: the window
  // hears the failure, libmpv stops reading it (a stalled read would
  // otherwise go on and open the medium behind the error), and a play, pause
  // or seek reads a network stream again from the start (a local file would
  // fail the same way).
  void failBeforeInitialized(int error, const char* message) {
    m_openTimer.cancel();
    m_reopenable = m_network;
    m_lastPosition = 0;
    fail(error, message);
    command({"stop"});
  }

  // Reports the medium's failure once; the position stays where it was.
  void fail(int error, const char* message) {
    if (m_failed) return;
    position();
    m_failed = true;
    m_openTimer.cancel();
    // One that had opened is read again where it stopped.
    if (m_initialized) m_reopenable = true;
    m_host.sendEvent({{"event", "onError"}, {"extra", error}, {"msg", message}});
  }

  void cacheChanged(const Json& state) {
    Json ranges = Json::array();
    if (const auto seekable = state.find("seekable-ranges");
        seekable != state.end() && seekable->is_array()) {
      for (const auto& range : *seekable) {
        ranges.push_back({std::llround(range.value("start", 0.0) * 1000.0),
                          std::llround(range.value("end", 0.0) * 1000.0)});
      }
    }
    // A network stream cut short also reaches the end of its cache: only one
    // cached up to the end of the media is the whole file.
    std::int64_t cachedEnd = 0;
    for (const auto& range : ranges) cachedEnd = std::max(cachedEnd, range[1].get<std::int64_t>());
    const bool toTheEnd =
        !m_network || m_durationMs <= 0 || cachedEnd >= m_durationMs - kEndToleranceMs;
    const int whole = state.value("eof-cached", false) && toTheEnd ? 1 : 0;
    Json update = {{"event", "bufferingUpdate"}, {"values", ranges}, {"result", whole}};
    if (update == m_lastCache || !m_initialized) return;
    m_lastCache = update;
    m_host.sendEvent(update);
  }

  // The display size once the video output has it; before that (libmpv's
  // first reconfiguration comes from the decoder, ahead of its first frame)
  // the decoder's, so that the renderer can draw that frame at once.
  void readVideoSize() {
    std::int64_t width = 0, height = 0;
    mpv_get_property(m_mpv, "dwidth", MPV_FORMAT_INT64, &width);
    mpv_get_property(m_mpv, "dheight", MPV_FORMAT_INT64, &height);
    if (width <= 0 || height <= 0) {
      mpv_get_property(m_mpv, "video-params/dw", MPV_FORMAT_INT64, &width);
      mpv_get_property(m_mpv, "video-params/dh", MPV_FORMAT_INT64, &height);
    }
    if (width > 0 && height > 0) {
      m_width = static_cast<int>(width);
      m_height = static_cast<int>(height);
      m_renderer->setVideoSize(QSize(m_width, m_height));
    }
  }

  void announceInitialized() {
    if (m_initialized || m_failed || !m_loaded || (m_hasVideo && m_width == 0)) return;
    double seconds = 0.0;
    mpv_get_property(m_mpv, "duration", MPV_FORMAT_DOUBLE, &seconds);
    m_initialized = true;
    m_openTimer.cancel();
    m_durationMs = std::llround(seconds * 1000.0);
    m_host.sendEvent({{"event", "initialized"},
                      {"duration", m_durationMs},
                      {"width", m_width},
                      {"height", m_height},
                      {"needFristFrameCallback", true}});
  }

  // Render thread: a frame is in the texture; its views are told. The first
  // one is announced on the engine thread after that (also when it comes
  // only after a failure, from the medium opened again).
  void frameShown(QSize) {
    m_host.frameSwapped();
    if (m_firstFramePosted.exchange(true)) return;
    tulo::postTask(m_context.get(), m_zone, [this] {
      m_host.sendEvent({{"event", "firstFrame"}, {"width", m_width}, {"height", m_height}});
    });
  }

  // Media with no video: its first decoded sound (libmpv has a playing
  // position) stands for the first frame, announced once with no size, as
  // the audio screens expect it.
  void announceAudioStart() {
    if (m_hasVideo || !m_initialized || m_failed || !m_hasPosition) return;
    if (m_firstFramePosted.exchange(true)) return;
    m_host.sendEvent({{"event", "firstFrame"}, {"width", 0}, {"height", 0}});
  }

  // Commands and property changes are queued to libmpv's core in the
  // order they are made; the engine thread does not wait for them.
  void command(std::initializer_list<const char*> words) {
    std::vector<const char*> args(words);
    args.push_back(nullptr);
    mpv_command_async(m_mpv, 0, args.data());
  }
  void setFlag(const char* name, bool on) {
    int flag = on ? 1 : 0;
    mpv_set_property_async(m_mpv, 0, name, MPV_FORMAT_FLAG, &flag);
  }
  void setDouble(const char* name, double value) {
    mpv_set_property_async(m_mpv, 0, name, MPV_FORMAT_DOUBLE, &value);
  }
  void setText(const char* name, const char* value) {
    mpv_set_property_async(m_mpv, 0, name, MPV_FORMAT_STRING, &value);
  }
  std::string textProperty(const char* name) {
    char* text = mpv_get_property_string(m_mpv, name);
    std::string value = text ? text : "";
    mpv_free(text);
    return value;
  }
  void setHeaders(const std::map<std::string, std::string>& headers) {
    std::vector<std::string> lines;
    for (const auto& [key, value] : headers) lines.push_back(key + ": " + value);
    std::vector<mpv_node> items(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      items[i].format = MPV_FORMAT_STRING;
      items[i].u.string = lines[i].data();
    }
    mpv_node_list list{static_cast<int>(items.size()), items.data(), nullptr};
    mpv_node node;
    node.format = MPV_FORMAT_NODE_ARRAY;
    node.u.list = &list;
    mpv_set_option(m_mpv, "http-header-fields", MPV_FORMAT_NODE, &node);
  }

  PlayerHost& m_host;
  tulo::ErrorZone m_zone;
  // The medium's address, for opening it again after a failure.
  std::string m_target;
  // Played from a network address (not a local file).
  bool m_network = false;
  std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
  mpv_handle* m_mpv = nullptr;
  mpv_render_context* m_render = nullptr;
  std::atomic<bool> m_eventsPosted{false};
  std::atomic<bool> m_firstFramePosted{false};
  bool m_loaded = false;
  bool m_hasVideo = true;
  bool m_initialized = false;
  bool m_eof = false;
  bool m_buffering = false;
  bool m_precise = false;
  // The medium failed: no end and no further error is reported until
  // playback restarts (a seek that plays again).
  bool m_failed = false;
  // A play, pause or seek opens the failed medium again.
  bool m_reopenable = false;
  // libmpv has given a playing position since the medium was (re)opened.
  bool m_hasPosition = false;
  // Fails a medium that does not initialise in time.
  tulo::Timer m_openTimer;
  // The medium is being opened again after its failure, until playback
  // restarts.
  bool m_reopening = false;
  // Since the reopen, "onStart" or "onPause" was sent.
  bool m_stateTold = false;
  // The last play or pause asked for playing.
  bool m_wantsPlay = false;
  std::int64_t m_durationMs = 0;
  std::int64_t m_lastPosition = 0;
  std::optional<bool> m_paused;
  int m_width = 0;
  int m_height = 0;
  Json m_lastCache;
  std::unique_ptr<FrameRenderer> m_renderer;
};

}  // namespace

struct MpvWarmup::State {
  std::string audio = audioOutputs();
  std::optional<MpvCore> core;
  std::thread thread;
  bool taken = false;
};

MpvWarmup::MpvWarmup() : m_state(std::make_unique<State>()) {
  m_state->thread = std::thread([state = m_state.get()] {
    try {
      state->core.emplace(makeCore(state->audio));
    } catch (const CallError&) {
      // The player that would take it sets one up itself and reports why.
    }
  });
}

MpvWarmup::~MpvWarmup() {
  if (m_state->thread.joinable()) m_state->thread.join();
}

std::unique_ptr<PlayerBackend> createMpvBackend(PlayerHost& host, const MediaRequest& request,
                                                MpvWarmup* warmup) {
  std::optional<MpvCore> warm;
  if (warmup && !warmup->m_state->taken) {
    // Only the first player takes it; waiting here for the rest of its set-up
    // is shorter than doing all of it.
    MpvWarmup::State& state = *warmup->m_state;
    state.taken = true;
    if (state.thread.joinable()) state.thread.join();
    if (state.core && state.audio == audioOutputs()) warm.emplace(std::move(*state.core));
    state.core.reset();
  }
  return std::make_unique<MpvBackend>(host, request, std::move(warm));
}

}  // namespace engine_plugins::video_player::internal

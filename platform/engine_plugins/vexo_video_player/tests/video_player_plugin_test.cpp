// The native video player stand-in seen from the UI module's side of the
// messenger: the scriptable mode on the manual clock, and real playback of
// the test clip through libmpv (real time, a few seconds).

#include "vexo_video_player/video_player_plugin.h"

#include <gmock/gmock.h>
#include <httplib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../src/json_value.h"
#include "tulo/clock.h"
#include "tulo/event_loop.h"
#include "tulo/manual_clock.h"
#include "tulo/message_hub.h"
#include "tulo/method_channel.h"
#include "tulo/plugin_registrar.h"
#include "tulo/texture_registrar.h"
#include "tulo/ui/event_channel.h"
#include "tulo/ui/method_channel.h"
#include "tulo/ui/texture_view.h"
#include "vexo_video_player/video_player_script.h"

namespace engine_plugins::video_player {
namespace {

using namespace std::chrono_literals;
using internal::encodableOf;
using internal::jsonOf;
using ::testing::ElementsAre;

// The UI module's side of one engine with the player registered.
class PlayerChannel {
 public:
  explicit PlayerChannel(std::function<void(tulo::PluginRegistrar&)> registerPlugin) {
    registerPlugin(m_registrar);
  }

  void pump() {
    tulo::drainPostedEvents();
    QCoreApplication::processEvents();
    tulo::drainPostedEvents();
  }

  // The answer: the success value, or {"error": code}, or "not implemented".
  Json call(const std::string& method, const Json& args = nullptr) {
    std::optional<Json> answer;
    tulo::MethodChannel(m_hub.uiModuleSide(), "vexoVideoPlayer")
        .invokeMethod(method, args.is_null() ? tulo::EncodableValue() : encodableOf(args),
                      [&](const tulo::MethodResponse& response) {
                        if (const auto* value = std::get_if<tulo::EncodableValue>(&response)) {
                          answer = jsonOf(*value);
                        } else if (const auto* error = std::get_if<tulo::MethodError>(&response)) {
                          answer = Json{{"error", error->code}};
                        } else {
                          answer = "not implemented";
                        }
                      });
    pump();
    EXPECT_TRUE(answer) << method << " got no answer";
    return answer.value_or(nullptr);
  }

  // Creates a player and listens on both of its channels.
  std::int64_t open(const Json& createArgs) {
    const Json answer = call("create", createArgs);
    EXPECT_TRUE(answer.contains("textureId")) << answer.dump();
    const std::int64_t id = answer.value("textureId", std::int64_t{-1});
    m_main = tulo::ui::EventChannel("videoPlayer/videoEvents" + std::to_string(id),
                                    &m_hub.uiModuleSide())
                 .receiveBroadcastStream(
                     [this](const tulo::EncodableValue& event) { events.push_back(jsonOf(event)); },
                     [this](const tulo::ui::PlatformException& error) {
                       events.push_back({{"error", error.code()}});
                     });
    m_extended = tulo::ui::EventChannel("videoPlayer/extendEvents" + std::to_string(id),
                                        &m_hub.uiModuleSide())
                     .receiveBroadcastStream([this](const tulo::EncodableValue& event) {
                       extended.push_back(jsonOf(event));
                     });
    pump();
    return id;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> list;
    for (const auto& event : events)
      list.push_back(event.value("event", event.value("error", "?")));
    return list;
  }
  const Json* find(const std::string& name) const {
    for (const auto& event : events) {
      if (event.value("event", "") == name) return &event;
    }
    return nullptr;
  }
  // Runs the event loop in real time until `done` or the time is up.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 8000ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > limit.count()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      tulo::drainPostedEvents();
    }
    return true;
  }

  tulo::MessageHub m_hub;
  tulo::TextureRegistrar m_textures;
  tulo::PluginRegistrar m_registrar{m_hub.nativeSide(), &m_textures};
  std::vector<Json> events;
  std::vector<Json> extended;

 private:
  tulo::ui::StreamSubscription m_main;
  tulo::ui::StreamSubscription m_extended;
};

class ScriptFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_path = m_dir.filePath("script.json").toStdString();
  }
  void TearDown() override { unsetenv(kScriptEnv); }

  void writeScript(const Json& script) {
    std::ofstream(m_path) << script.dump();
    setenv(kScriptEnv, m_path.c_str(), 1);
  }

  tulo::ManualClock m_clock;
  tulo::ScopedClock m_clockScope{m_clock};
  QTemporaryDir m_dir;
  std::string m_path;
};

TEST_F(ScriptFileTest, PlaysItsSequenceOnTheEngineClockAndAnswersAsScripted) {
  writeScript(
      {{"answers", {{"position", 4200}}},
       {"failures", {{"play", {{"code", "busy"}, {"message", "try later"}}}}},
       {"frameColor", {0, 0, 255}},
       {"players",
        {{{{"after", 0},
           {"event",
            {{"event", "initialized"}, {"duration", 2000}, {"width", 32}, {"height", 18}}}},
          {{"after", 100}, {"event", {{"event", "firstFrame"}, {"width", 32}, {"height", 18}}}},
          {{"after", 50}, {"event", {{"event", "bufferingStart"}}}},
          {{"after", 200}, {"event", {{"event", "bufferingEnd"}}}},
          {{"after", 10}, {"error", {{"code", "net"}, {"message", "lost"}}}},
          {{"after", 0}, {"extended", {{"event", "onDestroy"}}}}}}}});
  PlayerChannel channel(registerVideoPlayerPlugin);
  const std::int64_t id =
      channel.open({{"uri", "file:///nowhere.mp4"}, {"option", {{"rw.instance.k", "v"}}}});
  EXPECT_TRUE(channel.events.empty());
  m_clock.advance(0ms);
  EXPECT_THAT(channel.names(), ElementsAre("initialized"));
  m_clock.advance(99ms);
  EXPECT_EQ(channel.events.size(), 1u);
  m_clock.advance(1ms);
  EXPECT_THAT(channel.names(), ElementsAre("initialized", "firstFrame"));
  const QImage frame = channel.m_textures.texture(id)->frame();
  ASSERT_EQ(frame.size(), QSize(32, 18));
  EXPECT_EQ(frame.pixelColor(5, 5), QColor(0, 0, 255));
  m_clock.advance(260ms);
  EXPECT_THAT(channel.names(),
              ElementsAre("initialized", "firstFrame", "bufferingStart", "bufferingEnd", "net"));
  ASSERT_EQ(channel.extended.size(), 1u);

  EXPECT_EQ(channel.call("position", {{"textureId", id}}), 4200);
  EXPECT_EQ(channel.call("play", {{"textureId", id}}), Json({{"error", "busy"}}));
  EXPECT_EQ(
      channel.call("getOption", {{"textureId", id}, {"key", "ro.metadata.is_hdr"}, {"param", ""}}),
      "0");
  EXPECT_EQ(channel.call("getOption", {{"textureId", id}, {"key", "rw.instance.k"}, {"param", ""}}),
            "v");
  EXPECT_EQ(channel.call("getMetaData", {{"textureId", id}}), "{}");
  EXPECT_EQ(channel.call("getCurrentVideoFrame", {{"textureId", id}, {"filePath", "/tmp/x.png"}}),
            true);
  EXPECT_EQ(channel.call("setAudioTrack", {{"textureId", id}}), "not implemented");
  EXPECT_EQ(channel.call("pause", {{"textureId", id + 100}}),
            Json({{"error", "unknown_texture_id"}}));

  EXPECT_EQ(channel.call("dispose", {{"textureId", id}}), nullptr);
  ASSERT_EQ(channel.extended.size(), 2u);
  EXPECT_EQ(channel.extended[1]["event"], "onStat");
  EXPECT_EQ(channel.extended[1]["values"],
            Json({{"a_ave_a_speed", "0"}, {"an_buf_s_c", "1"}, {"an_buf_t_dur", "200"}}));
  EXPECT_FALSE(channel.m_textures.texture(id));
  // The released player takes only the release of its extended channel.
  EXPECT_EQ(channel.call("play", {{"textureId", id}}), Json({{"error", "busy"}}));
  EXPECT_EQ(channel.call("pause", {{"textureId", id}}), Json({{"error", "unknown_texture_id"}}));
  EXPECT_EQ(channel.call("releaseExtendChannel", {{"textureId", id}}), nullptr);
  EXPECT_EQ(channel.call("releaseExtendChannel", {{"textureId", id}}),
            Json({{"error", "unknown_texture_id"}}));
}

TEST_F(ScriptFileTest, BrokenScriptFallsBackToRealPlayback) {
  std::ofstream(m_path) << "{not json";
  setenv(kScriptEnv, m_path.c_str(), 1);
  ::testing::internal::CaptureStderr();
  PlayerChannel channel(registerVideoPlayerPlugin);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("unusable"));
  EXPECT_EQ(channel.call("create", {{"uri", nullptr}}), Json({{"error", "bad_arguments"}}));
}

// A script with a field of the wrong type: the shared table of
// platform/engine_plugins/tests/script_refusal_test.cpp.

bool hasColour(const QImage& frame) {
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) {
      const QColor c = frame.pixelColor(x, y);
      if (c.red() + c.green() + c.blue() > 60) return true;
    }
  }
  return false;
}

TEST(RealPlaybackTest, PlaysTheClipIntoItsTexture) {
  PlayerChannel channel(registerVideoPlayerPlugin);
  const std::int64_t id = channel.open({{"uri", std::string("file://") + VEXO_TEST_CLIP},
                                        {"headers", nullptr},
                                        {"option", {{"rw.instance.precise_seek", "1"}}}});
  ASSERT_TRUE(channel.waitFor([&] { return channel.find("initialized") != nullptr; }))
      << Json(channel.events).dump();
  const Json initialized = *channel.find("initialized");
  EXPECT_NEAR(initialized["duration"].get<double>(), 2000.0, 100.0);
  EXPECT_TRUE(initialized["duration"].is_number_integer());
  EXPECT_EQ(initialized["width"], 64);
  EXPECT_EQ(initialized["height"], 36);
  EXPECT_EQ(initialized["needFristFrameCallback"], true);

  ASSERT_TRUE(channel.waitFor([&] { return channel.find("firstFrame") != nullptr; }));
  const QImage frame = channel.m_textures.texture(id)->frame();
  ASSERT_EQ(frame.size(), QSize(64, 36));
  EXPECT_TRUE(hasColour(frame));

  EXPECT_EQ(
      channel.call("getOption", {{"textureId", id}, {"key", "ro.metadata.is_hdr"}, {"param", ""}}),
      "0");
  EXPECT_THAT(channel.call("getMetaData", {{"textureId", id}}).get<std::string>(),
              ::testing::HasSubstr("test clip"));
  QTemporaryDir dir;
  const std::string shot = dir.filePath("frame.png").toStdString();
  EXPECT_EQ(channel.call("getCurrentVideoFrame", {{"textureId", id}, {"filePath", shot}}), true);
  EXPECT_TRUE(QFile::exists(QString::fromStdString(shot)));

  channel.call("play", {{"textureId", id}});
  ASSERT_TRUE(channel.waitFor([&] { return channel.find("onStart") != nullptr; }));
  channel.call("pause", {{"textureId", id}});
  ASSERT_TRUE(channel.waitFor([&] { return channel.find("onPause") != nullptr; }));
  channel.call("seekTo", {{"textureId", id}, {"location", 1500}});
  EXPECT_TRUE(channel.waitFor([&] {
    const Json position = channel.call("position", {{"textureId", id}});
    return position.is_number_integer() && std::abs(position.get<std::int64_t>() - 1500) < 100;
  }));
  channel.call("play", {{"textureId", id}});
  ASSERT_TRUE(channel.waitFor([&] { return channel.find("completed") != nullptr; }));

  channel.call("dispose", {{"textureId", id}});
  ASSERT_TRUE(channel.waitFor([&] { return !channel.extended.empty(); }));
  EXPECT_EQ(channel.extended.back()["event"], "onStat");
  EXPECT_TRUE(channel.extended.back()["values"].contains("an_buf_t_dur"));
  EXPECT_FALSE(channel.m_textures.texture(id));
}

// Media with no video track is announced with no size, and its first sound
// ready to play stands for its first frame, once, with no size either: the
// window tells from it that the player has started it.
TEST(RealPlaybackTest, MediaWithNoVideoSendsItsFirstFrameOnceItsSoundIsReady) {
  PlayerChannel channel(registerVideoPlayerPlugin);
  const std::int64_t id = channel.open({{"uri", std::string("file://") + VEXO_TEST_AUDIO_CLIP}});
  ASSERT_TRUE(channel.waitFor([&] { return channel.find("firstFrame") != nullptr; }))
      << Json(channel.events).dump();
  ASSERT_TRUE(channel.find("initialized"));
  EXPECT_EQ(channel.find("initialized")->at("width"), 0);
  EXPECT_EQ(channel.find("firstFrame")->at("width"), 0);
  EXPECT_EQ(channel.find("firstFrame")->at("height"), 0);
  channel.call("play", {{"textureId", id}});
  ASSERT_TRUE(channel.waitFor([&] { return channel.find("completed") != nullptr; }))
      << Json(channel.events).dump();
  const auto names = channel.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "firstFrame"), 1) << Json(channel.events).dump();
  channel.call("dispose", {{"textureId", id}});
}

// At the end of the clip a play plays it again from the start, and a seek
// followed by a play (as a click on the progress bar of an ended video
// does) plays from the seek's target, to the end again.
TEST(RealPlaybackTest, AtTheEndAPlayStartsOverAndASeekPlaysFromItsTarget) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> seekTo;
    // The least position read after the play, and where the playing
    // position lies a moment later.
    std::int64_t from, to;
  };
  for (const Case& c : {Case{"play", std::nullopt, 0, 600}, Case{"seek, play", 1000, 900, 2100}}) {
    SCOPED_TRACE(c.name);
    PlayerChannel channel(registerVideoPlayerPlugin);
    const std::int64_t id = channel.open({{"uri", std::string("file://") + VEXO_TEST_CLIP}});
    ASSERT_TRUE(channel.waitFor([&] { return channel.find("initialized") != nullptr; }));
    channel.call("play", {{"textureId", id}});
    ASSERT_TRUE(channel.waitFor([&] { return channel.find("completed") != nullptr; }))
        << Json(channel.events).dump();
    channel.events.clear();
    if (c.seekTo) channel.call("seekTo", {{"textureId", id}, {"location", *c.seekTo}});
    channel.call("play", {{"textureId", id}});
    std::vector<std::int64_t> positions;
    ASSERT_TRUE(channel.waitFor([&] {
      positions.push_back(channel.call("position", {{"textureId", id}}).get<std::int64_t>());
      return positions.size() >= 10 && positions.back() != positions.front();
    }));
    EXPECT_GE(*std::min_element(positions.begin(), positions.end()), c.from)
        << ::testing::PrintToString(positions);
    EXPECT_LE(positions.back(), c.to) << ::testing::PrintToString(positions);
    channel.call("dispose", {{"textureId", id}});
  }
}

// Serves the clip on a loopback port and keeps the "X-Player" header it saw.
// With `sent` below 1, it announces the whole clip but closes each connection
// after that share of its bytes, like a server that stops mid-file (or, with
// `stall`, keeps it open and sends nothing more), until serveWhole() (the
// connection is back: every request is served whole).
class ClipServer {
 public:
  explicit ClipServer(double sent = 1.0, bool stall = false) {
    std::ifstream in(VEXO_TEST_CLIP, std::ios::binary);
    m_clip.assign(std::istreambuf_iterator<char>(in), {});
    m_cutting = sent < 1.0;
    const std::size_t cut = static_cast<std::size_t>(static_cast<double>(m_clip.size()) * sent);
    m_server.Get(
        "/clip.mp4", [this, cut, stall](const httplib::Request& request, httplib::Response& response) {
          {
            std::lock_guard lock(m_mutex);
            if (request.has_header("X-Player")) m_header = request.get_header_value("X-Player");
            if (!m_cutting) {
              response.set_content(m_clip, "video/mp4");
              return;
            }
          }
          response.set_content_provider(
              m_clip.size(), "video/mp4",
              [this, cut, stall](std::size_t offset, std::size_t length,
                                 httplib::DataSink& sink) {
                if (offset >= cut && stall) {
                  std::this_thread::sleep_for(20ms);
                  return !m_stopping.load();
                }
                if (offset >= cut) return false;
                return sink.write(m_clip.data() + offset, std::min(length, cut - offset)) &&
                       offset + length <= cut;
              });
        });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
  }
  ~ClipServer() {
    m_stopping = true;
    m_server.stop();
    m_thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/clip.mp4"; }
  std::string header() const {
    std::lock_guard lock(m_mutex);
    return m_header;
  }
  void serveWhole() {
    std::lock_guard lock(m_mutex);
    m_cutting = false;
  }

 private:
  std::string m_clip;
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::string m_header;
  bool m_cutting = false;
  std::atomic<bool> m_stopping{false};
};

// The share of the clip that ends right after its header (the file type, the
// movie box and the start of the media data): no frame can be decoded from it.
double afterTheHeader() {
  return 2400.0 / static_cast<double>(std::filesystem::file_size(VEXO_TEST_CLIP));
}

TEST(RealPlaybackTest, PlaysALoopbackAddressWithItsHeaders) {
  ClipServer server;
  PlayerChannel channel(registerVideoPlayerPlugin);
  const std::int64_t id = channel.open(
      {{"uri", server.url()}, {"formatHint", nullptr}, {"headers", {{"X-Player", "vexo"}}}});
  ASSERT_TRUE(channel.waitFor([&] { return channel.find("initialized") != nullptr; }))
      << Json(channel.events).dump();
  EXPECT_EQ(channel.find("initialized")->at("width"), 64);
  EXPECT_EQ(server.header(), "vexo");
  channel.call("dispose", {{"textureId", id}});
}

TEST(RealPlaybackTest, ANetworkStreamCompletesOnlyAtItsEnd) {
  struct Case {
    const char* name;
    double sent;
    const char* end;  // the event that ends playback
  };
  for (const Case c :
       {Case{"whole clip", 1.0, "completed"}, Case{"server stops at 60 %", 0.6, "onError"}}) {
    SCOPED_TRACE(c.name);
    ClipServer server(c.sent);
    PlayerChannel channel(registerVideoPlayerPlugin);
    const std::int64_t id = channel.open({{"uri", server.url()}});
    ASSERT_TRUE(channel.waitFor([&] { return channel.find("initialized") != nullptr; }))
        << Json(channel.events).dump();
    const auto duration = channel.find("initialized")->at("duration").get<std::int64_t>();
    channel.call("play", {{"textureId", id}});
    // A cut connection is retried a few times (about 11 s) before the stream ends.
    ASSERT_TRUE(channel.waitFor(
        [&] { return channel.find("completed") != nullptr || channel.find("onError") != nullptr; },
        30s))
        << Json(channel.events).dump();
    EXPECT_TRUE(channel.find(c.end)) << Json(channel.events).dump();
    const Json position = channel.call("position", {{"textureId", id}});
    ASSERT_TRUE(position.is_number_integer());
    if (std::string(c.end) == "onError") {
      EXPECT_FALSE(channel.find("completed"));
      EXPECT_TRUE(channel.find("onError")->at("extra").is_number_integer());
      // The position stays where the stream stopped.
      EXPECT_GT(position.get<std::int64_t>(), 0);
      EXPECT_LT(position.get<std::int64_t>(), duration - 500);
    } else {
      EXPECT_FALSE(channel.find("onError"));
      EXPECT_GT(position.get<std::int64_t>(), duration - 500);
    }
    channel.call("dispose", {{"textureId", id}});
  }
}

// After a cut, a seek back plays again: up to the cut while the server
// still stops there, to the end once it serves the whole file (the medium is
// read again from the server). Either way it stays the same player: it is
// not announced again, and the buffering its failure began ends.
TEST(RealPlaybackTest, AfterACutASeekBackPlaysAgain) {
  struct Case {
    const char* name;
    bool serveWhole;  // the server serves the whole file after the cut
    const char* end;  // the event that ends the second playback
  };
  for (const Case c : {Case{"server still cuts", false, "onError"},
                       Case{"server serves the whole file again", true, "completed"}}) {
    SCOPED_TRACE(c.name);
    ClipServer server(0.6);
    PlayerChannel channel(registerVideoPlayerPlugin);
    const std::int64_t id = channel.open({{"uri", server.url()}});
    ASSERT_TRUE(channel.waitFor([&] { return channel.find("initialized") != nullptr; }))
        << Json(channel.events).dump();
    const auto duration = channel.find("initialized")->at("duration").get<std::int64_t>();
    channel.call("play", {{"textureId", id}});
    ASSERT_TRUE(channel.waitFor([&] { return channel.find("onError") != nullptr; }, 30s))
        << Json(channel.events).dump();
    // A cache that ended at the cut is not the whole file.
    for (const Json& event : channel.events) {
      if (event.value("event", "") == "bufferingUpdate") {
        EXPECT_EQ(event.at("result"), 0) << event;
      }
    }
    const auto atCut = channel.call("position", {{"textureId", id}}).get<std::int64_t>();
    ASSERT_GT(atCut, 0);
    if (c.serveWhole) server.serveWhole();

    // Back into the part that came: played when it was cut, it plays on
    // from there without another play, as a playing player tells (the end
    // of the wait its failure began, its playing state); the position
    // follows the playback again, and its end is reported again.
    channel.events.clear();
    channel.call("seekTo", {{"textureId", id}, {"location", 0}});
    EXPECT_TRUE(channel.waitFor([&] {
      const auto position = channel.call("position", {{"textureId", id}}).get<std::int64_t>();
      return position > 200 && position < atCut;
    })) << Json(channel.events).dump();
    EXPECT_TRUE(channel.waitFor([&] { return channel.find("bufferingEnd") != nullptr; }))
        << Json(channel.events).dump();
    EXPECT_TRUE(channel.find("onStart")) << Json(channel.events).dump();
    EXPECT_TRUE(channel.waitFor(
        [&] { return channel.find("onError") != nullptr || channel.find("completed") != nullptr; },
        30s))
        << Json(channel.events).dump();
    EXPECT_TRUE(channel.find(c.end)) << Json(channel.events).dump();
    const auto atEnd = channel.call("position", {{"textureId", id}}).get<std::int64_t>();
    if (c.serveWhole) {
      EXPECT_FALSE(channel.find("onError")) << Json(channel.events).dump();
      EXPECT_GT(atEnd, atCut + 200);
      EXPECT_GT(atEnd, duration - 500);
    } else {
      EXPECT_FALSE(channel.find("completed")) << Json(channel.events).dump();
      EXPECT_LT(atEnd, duration - 500);
    }
    EXPECT_FALSE(channel.find("initialized")) << Json(channel.events).dump();
    EXPECT_FALSE(channel.find("firstFrame")) << Json(channel.events).dump();
    channel.call("dispose", {{"textureId", id}});
  }
}

// A stream that ends (after libmpv's retries) or stalls right after the
// header, before the player could initialise, fails: the window hears
// "onError", a stalled one once it has not initialised for 10 s on the engine
// clock. Once the server serves the file again, a play reads it again from
// the start, and the player is announced and shows its first frame then.
TEST(RealPlaybackTest, AStreamCutBeforeItInitialisesFailsAndPlaysOnceItComesBack) {
  struct Case {
    const char* name;
    bool stall;
  };
  for (const Case c : {Case{"server closes after the header", false},
                       Case{"server stalls after the header", true}}) {
    SCOPED_TRACE(c.name);
    tulo::ManualClock clock;
    tulo::ScopedClock clockScope(clock);
    ClipServer server(afterTheHeader(), c.stall);
    PlayerChannel channel(registerVideoPlayerPlugin);
    const std::int64_t id = channel.open({{"uri", server.url()}});
    const auto failed = [&] { return channel.find("onError") != nullptr; };
    if (c.stall) {
      clock.advance(9999ms);
      channel.pump();
      EXPECT_FALSE(failed()) << Json(channel.events).dump();
      clock.advance(1ms);
      channel.pump();
      EXPECT_TRUE(failed()) << Json(channel.events).dump();
    } else {
      // libmpv gives up on the cut stream after its own retries (about 11 s).
      ASSERT_TRUE(channel.waitFor(failed, 30s)) << Json(channel.events).dump();
    }
    ASSERT_TRUE(failed());
    EXPECT_TRUE(channel.find("onError")->at("extra").is_number_integer());
    EXPECT_FALSE(channel.find("initialized")) << Json(channel.events).dump();
    // Only one error, also once libmpv's own attempts end.
    clock.advance(20s);
    channel.pump();
    EXPECT_THAT(channel.names(), ElementsAre("onError")) << Json(channel.events).dump();

    server.serveWhole();
    channel.events.clear();
    channel.call("play", {{"textureId", id}});
    ASSERT_TRUE(channel.waitFor([&] { return channel.find("firstFrame") != nullptr; }))
        << Json(channel.events).dump();
    ASSERT_TRUE(channel.find("initialized")) << Json(channel.events).dump();
    EXPECT_EQ(channel.find("initialized")->at("width"), 64);
    EXPECT_TRUE(channel.waitFor([&] {
      return channel.call("position", {{"textureId", id}}).get<std::int64_t>() > 200;
    })) << Json(channel.events).dump();
    EXPECT_TRUE(channel.find("onStart")) << Json(channel.events).dump();
    EXPECT_FALSE(channel.find("onError")) << Json(channel.events).dump();
    channel.call("dispose", {{"textureId", id}});
  }
}

// Frames are drawn and swapped into the texture on the player's own thread,
// in the format the views draw as it is, at the size the view shows them
// (which the picture fills, as the view fills its rectangle with the frame).
TEST(RealPlaybackTest, DrawsFramesOffTheEngineThreadAtTheViewsSize) {
  PlayerChannel channel(registerVideoPlayerPlugin);
  const std::int64_t id = channel.open({{"uri", std::string("file://") + VEXO_TEST_CLIP}});
  ASSERT_TRUE(channel.waitFor([&] { return channel.find("firstFrame") != nullptr; }));
  const auto texture = channel.m_textures.texture(id);
  EXPECT_EQ(texture->frame().size(), QSize(64, 36));
  EXPECT_EQ(texture->frame().format(), QImage::Format_RGB32);
  // The painter takes the fourth byte as it is: a frame grabbed or blended
  // with an overlay shows through where it is not opaque.
  const auto* first = reinterpret_cast<const QRgb*>(texture->frame().constBits());
  EXPECT_EQ(qAlpha(first[0]), 255);
  EXPECT_EQ(qAlpha(first[texture->frame().width() - 1]), 255);
  // The frame firstFrame names is the video's size, whatever it is drawn at.
  EXPECT_EQ(channel.find("firstFrame")->at("width"), 64);

  // A smaller view of another shape: the paused picture is drawn again at
  // its size, filled to the edges.
  auto view = std::make_unique<tulo::ui::TextureView>(id, nullptr, &channel.m_textures);
  view->resize(32, 24);
  view->show();
  ASSERT_TRUE(channel.waitFor([&] { return texture->frame().size() == QSize(32, 24); }))
      << texture->frame().width() << "x" << texture->frame().height();
  EXPECT_TRUE(hasColour(texture->frame()));
  EXPECT_TRUE(hasColour(texture->frame().copy(0, 0, 32, 1))) << "a bar above the picture";
  EXPECT_TRUE(hasColour(texture->frame().copy(0, 23, 32, 1))) << "a bar below the picture";

  // Playing, new frames reach the texture while the engine thread does
  // nothing else than wait for them, and the views hear of each.
  int announced = 0;
  QObject::connect(&channel.m_textures, &tulo::TextureRegistrar::frameAvailable,
                   [&](qint64 frameId) { announced += frameId == id ? 1 : 0; });
  channel.call("play", {{"textureId", id}});
  const qint64 before = texture->frame().cacheKey();
  QElapsedTimer timer;
  timer.start();
  while (texture->frame().cacheKey() == before && timer.elapsed() < 3000) std::this_thread::yield();
  EXPECT_NE(texture->frame().cacheKey(), before) << "no frame without the engine thread";
  EXPECT_EQ(texture->frame().size(), QSize(32, 24));
  EXPECT_TRUE(channel.waitFor([&] { return announced >= 5; })) << announced << " frames announced";

  // A view larger than the video: the frames are drawn at its size too, so
  // that it copies them without scaling.
  view->resize(100, 60);
  ASSERT_TRUE(channel.waitFor([&] { return texture->frame().size() == QSize(100, 60); }))
      << texture->frame().width() << "x" << texture->frame().height();

  // Without a view the frames are the video's size again.
  view.reset();
  ASSERT_TRUE(channel.waitFor([&] { return texture->frame().size() == QSize(64, 36); }));
  channel.call("dispose", {{"textureId", id}});
}

// libmpv's video output waits until each frame it hands over is drawn (its
// core waits on the output meanwhile, and the engine thread on the core when
// it reads the video's size): the first frame, which comes before the engine
// thread knows the video's size, is drawn at once all the same. It reaches
// the views only after the player is announced, even when a view is there
// from the start (a window that shows one video after another). A frame
// libmpv hands over just before the dispose (its renderer not yet woken on a
// busy machine) is drawn too: the output's end waits for it, and the engine
// thread for the output's end.
TEST(RealPlaybackTest, DrawsTheFirstFrameWithoutLibmpvWaitingForIt) {
  QTemporaryDir dir;
  const std::string log = dir.filePath("libmpv.log").toStdString();
  setenv(kLogFileEnv, log.c_str(), 1);
  {
    PlayerChannel channel(registerVideoPlayerPlugin);
    const std::int64_t id = channel.open({{"uri", std::string("file://") + VEXO_TEST_CLIP}});
    tulo::ui::TextureView view(id, nullptr, &channel.m_textures);
    view.resize(32, 24);
    view.show();
    ASSERT_TRUE(channel.waitFor([&] { return channel.find("firstFrame") != nullptr; }));
    const std::vector<std::string> names = channel.names();
    EXPECT_LT(std::find(names.begin(), names.end(), "initialized") - names.begin(),
              std::find(names.begin(), names.end(), "firstFrame") - names.begin())
        << Json(channel.events).dump();
    EXPECT_EQ(channel.m_textures.texture(id)->frame().size(), QSize(32, 24));
    channel.call("dispose", {{"textureId", id}});
  }
  unsetenv(kLogFileEnv);
  std::ifstream in(log);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  ASSERT_NE(text.find("first video frame after restart shown"), std::string::npos)
      << "no libmpv log in " << log;
  // The log stays for a look when libmpv waited.
  const std::size_t waited = text.find("not being called or stuck");
  if (waited != std::string::npos) dir.setAutoRemove(false);
  EXPECT_EQ(waited, std::string::npos)
      << "libmpv waited for a frame to be drawn, at the start or at the dispose: " << log;
}

TEST(RealPlaybackTest, TakesTheFilePathLiterally) {
  // A name that percent-decoding would change.
  QTemporaryDir dir;
  const QString path = dir.filePath("clip%20one.mp4");
  ASSERT_TRUE(QFile::copy(VEXO_TEST_CLIP, path));
  PlayerChannel channel(registerVideoPlayerPlugin);
  const std::int64_t id = channel.open({{"uri", "file://" + path.toStdString()}});
  ASSERT_TRUE(
      channel.waitFor([&] { return channel.find("initialized") || channel.find("onError"); }));
  EXPECT_TRUE(channel.find("initialized")) << Json(channel.events).dump();
  channel.call("dispose", {{"textureId", id}});
}

#ifdef __GLIBC__
// Whether the C library mapped `block` apart from the heap: the mark it keeps
// in the size word before each block.
bool isMapped(const void* block) {
  constexpr std::size_t kMappedMark = 0x2;
  return (static_cast<const std::size_t*>(block)[-1] & kMappedMark) != 0;
}

// The player keeps the C library's threshold for mapping a block apart from
// the heap fixed at 128 KiB for the whole process: a block of a megabyte is
// mapped (and given back when freed) also after a larger mapped block was
// freed, which otherwise raises the threshold above it.
TEST(VideoPlayerPluginTest, KeepsLargeBlocksMappedAfterLargerOnesWereFreed) {
  PlayerChannel channel(registerVideoPlayerPlugin);
  const auto touched = [](std::size_t bytes) {
    auto* block = static_cast<char*>(std::malloc(bytes));
    std::memset(block, 1, bytes);
    return static_cast<char* volatile>(block);
  };
  char* larger = touched(4 << 20);
  EXPECT_TRUE(isMapped(larger));
  std::free(larger);
  for (const std::size_t bytes : {std::size_t{1} << 20, std::size_t{256} << 10}) {
    char* block = touched(bytes);
    EXPECT_TRUE(isMapped(block)) << bytes;
    std::free(block);
  }
}

#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
// (A sanitizer brings an allocator of its own, with heaps of its own.)

// How many of the pages in [begin, end) are resident.
std::size_t residentPages(const char* begin, const char* end) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(begin) & ~(page - 1);
  const std::size_t count = (reinterpret_cast<std::uintptr_t>(end) - first + page - 1) / page;
  std::vector<unsigned char> marks(count);
  if (mincore(reinterpret_cast<void*>(first), count * page, marks.data()) != 0) return count;
  return static_cast<std::size_t>(std::count_if(marks.begin(), marks.end(),
                                                [](unsigned char mark) { return mark & 1; }));
}

// The pages that a thread of its own freed in the middle of its heap (as a
// player's libmpv threads leave them) are resident until a player goes, and
// given back once it has gone.
TEST(RealPlaybackTest, FreedPagesAreGivenBackWhenAPlayerGoes) {
  PlayerChannel channel(registerVideoPlayerPlugin);
  const std::int64_t id = channel.open({{"uri", std::string("file://") + VEXO_TEST_CLIP}});
  ASSERT_TRUE(channel.waitFor([&] { return channel.find("initialized") != nullptr; }));
  constexpr std::size_t kBlocks = 256;
  constexpr std::size_t kBlockBytes = 4000;
  std::vector<char*> blocks;
  char* guard = nullptr;
  std::thread([&] {
    for (std::size_t i = 0; i < kBlocks; ++i) {
      blocks.push_back(static_cast<char*>(std::malloc(kBlockBytes)));
      std::memset(blocks.back(), 1, kBlockBytes);
    }
    // Holds the freed blocks below the heap's top, which the C library
    // gives back by itself.
    guard = static_cast<char*>(std::malloc(kBlockBytes));
    std::memset(guard, 1, kBlockBytes);
    for (char* block : blocks) std::free(block);
  }).join();
  const auto [low, high] = std::minmax_element(blocks.begin(), blocks.end());
  ASSERT_LT(*high, guard) << "the blocks are not below the one that holds them";
  const std::size_t pages = residentPages(*low, *high + kBlockBytes);
  ASSERT_GE(pages, kBlocks / 2) << "the freed blocks were given back before the test";
  channel.call("dispose", {{"textureId", id}});
  // What the player's own threads may have taken of them since aside.
  EXPECT_LT(residentPages(*low, *high + kBlockBytes), pages / 4);
  std::free(guard);
}
#endif
#endif

TEST(RealPlaybackTest, MissingFileReportsAnError) {
  PlayerChannel channel(registerVideoPlayerPlugin);
  const std::int64_t id = channel.open({{"uri", "file:///no/such/clip%20x.mp4"}});
  ASSERT_TRUE(channel.waitFor([&] { return channel.find("onError") != nullptr; }));
  EXPECT_TRUE(channel.find("onError")->at("extra").is_number_integer());
  channel.call("dispose", {{"textureId", id}});
}

}  // namespace
}  // namespace engine_plugins::video_player

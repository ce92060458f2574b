// The note feature: its slice, thunks and creation against the local note
// service, and the script bridge on the scriptable web view, on the manual
// clock, with a fake desktop application for the statistics.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <filesystem>
#include <regex>

#include "cloud_test_base.h"
#include "fake_desktop_host.h"
#include "player_window.h"
#include "real_commands.h"
#include "recording_startup.h"
#include "recording_store_services.h"
#include "sent_statistics.h"
#include "tulo/binary_messenger.h"
#include "tulo/event_loop.h"
#include "tulo/message_hub.h"
#include "tulo/platform.h"
#include "tulo/plugin_registrar.h"
#include "tulo/texture_registrar.h"
#include "tulo/ui/binding.h"
#include "video_manager_faces.h"
#include "vorna_video_paly/biz/note/note_actions.h"
#include "vorna_video_paly/biz/note/note_panel.h"
#include "vorna_video_paly/biz/note/note_state.h"
#include "vorna_video_paly/biz/note/note_time_blocks_slider.h"
#include "vorna_video_paly/biz/note/note_views.h"
#include "vorna_video_paly/biz/note/web_bridge_windows.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/component/popover/pop_menu.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/config/config.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/my_app.h"
#include "vorna_video_paly/store/effects/manager/video_manager.h"
#include "vorna_video_paly/store/store.h"
#include "vorna_video_paly/utils/app_path.h"
#include "webview_windows_ex/webview_plugin.h"
#include "webview_windows_ex/webview_script.h"

namespace vorna::note {
namespace {

using app_test::CloudTestBase;
using fake_cloud::Answer;
using fake_cloud::Route;
using webview_windows_ex::WebviewController;
using namespace std::chrono_literals;

// Also written out as `fid-1` in the expected statistics, request body and frame path below, so a
// change here has to be made there too.
constexpr char kFid[] = "fid-1";

// The kit's video manager answering fixed statistic arguments; its commands
// and readings are the real manager's over a stubbed player.
std::shared_ptr<app_test::FakeVideoManager> noteVideoManager() {
  auto manager = std::make_shared<app_test::FakeVideoManager>();
  // The same id as the store's file; the expected statistics carry it as `file_id`.
  manager->bizArgs.emplace(JsonMap{{"file_id", kFid}});
  return manager;
}

// ---- The slice ----

TEST(NoteStateTest, TimeBlocksAndReducer) {
  // Equality and hash go by value, over time and text: a copy matches, and a change of one letter
  // does not.
  const NoteTimeBlock block{12, "abc"};
  const NoteTimeBlock copy = block;
  EXPECT_EQ(block.toString(), "12:abc");
  EXPECT_EQ(block, copy);
  EXPECT_EQ(block.hash(), copy.hash());
  EXPECT_NE(block, (NoteTimeBlock{12, "abd"}));

  NoteUpdateAction update;
  update.fid = "f";
  update.active = true;
  update.loadState = LoadState::content;
  NoteState state = noteReducer(NoteState{}, update);
  EXPECT_EQ(state.fid, "f");
  EXPECT_TRUE(state.active);
  EXPECT_EQ(state.loadState, LoadState::content);
  // An absent field keeps its value.
  NoteUpdateAction tips;
  tips.tips = "t";
  state = noteReducer(state, tips);
  EXPECT_EQ(state.fid, "f");
  EXPECT_EQ(state.tips, "t");
  // The reset drops whatever the slice held, including the fields set by the two updates above.
  EXPECT_EQ(noteReducer(state, NoteResetAction{}), NoteState{});
  // Any other action leaves the slice unchanged.
  EXPECT_EQ(noteReducer(state, UpdateFullScreenAction(true)), state);
}

TEST(NoteStateTest, PageTimeBlocksKeepTheFirstOfATime) {
  // Mixes number and string times, a fraction, a negative, a blank text, a numeric text and an
  // entry that is no object.
  const Json list = Json::parse(R"([{"time": "12", "content": "a"}, {"time": 12.7, "content": "b"},
                                    {"time": 30, "content": "  "}, {"time": -3.9, "content": 5},
                                    {"time": "x", "content": " z "}, {"content": "none"}, 7])");
  // "12" and 12.7 both become 12, so "b" is dropped as a duplicate. The mark at 30 has a blank
  // text and goes. -3.9 is cut towards zero to -3, not down to -4, and the number 5 becomes the
  // text "5".
  const auto kept = page::readTimeBlocks(list.get<JsonList>());
  // "x" and a missing time are 0: the first of them wins; 7 is no object.
  EXPECT_THAT(kept, ::testing::ElementsAre(NoteTimeBlock{12, "a"}, NoteTimeBlock{-3, "5"},
                                           NoteTimeBlock{0, " z "}));
}

TEST(NoteStateTest, AMarkOfOnlyUnicodeWhiteSpaceIsSkipped) {
  struct Case {
    const char* name;
    std::string text;
    bool kept;
  };
  // The full-width space U+3000 and the no-break space U+00A0 are not ASCII, so a check for ASCII
  // blanks alone would keep the first three kinds of mark.
  const Case cases[] = {
      {"full-width spaces", "\u3000\u3000", false},
      {"no-break spaces", "\u00a0\u00a0", false},
      {"mixed white space", " \u3000\t\u00a0\n", false},
      {"text in full-width spaces", "\u3000a\u3000", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A list of one mark with a fixed time, so only the text decides whether it is kept.
    const Json list = Json::array({{{"time", 5}, {"content", c.text}}});
    const auto kept = page::readTimeBlocks(list.get<JsonList>());
    EXPECT_EQ(kept.size(), c.kept ? 1u : 0u);
    // A kept mark keeps its text as it came.
    if (c.kept && !kept.empty()) {
      // Reached only when there is a mark, so a failed size check above does not lead to reading
      // an empty list.
      EXPECT_EQ(kept[0].text, c.text);
    }
  }
}

// ---- Thunks, creation and bridge ----

class NoteTest : public CloudTestBase {
 protected:
  // Leaves the tests a store with `kFid` as the playing file and a note slice with entry and
  // content supported, but with no note id. The base comes first, then the scopes, and the
  // dispatches last, once the thunks are in place.
  void SetUp() override {
    CloudTestBase::SetUp();
    Store::setFactory(nullptr);
    Bridge::setInstance(m_bridge);
    manager.emplace(noteVideoManager());
    // A player at a fixed position of a one-minute video.
    manager->player().position = 83'900;
    // Milliseconds: the slider tests count on this as a duration of 60 seconds.
    manager->player().length = 60'000;
    heard.emplace(manager->manager());
    screens.emplace();
    thunks.emplace();
    // Puts the scripted plugin on the native side of the hub, so web view calls from the UI side
    // end up in `script`, where tests read them and emit events back.
    engine_plugins::registerScriptedWebviewPlugin(registrar, script);
    // Frame captures are written below this folder, which the test compares by its full path.
    appPath().cachePath = cacheDir.path().toStdString();
    // The thunks compare the file they work for with the one in the store, so the store needs
    // `kFid` before a test runs them.
    UpdateFileInfoAction info;
    info.fid = kFid;
    info.fileName = "lecture.mp4";
    store().dispatch(info);
    // Set directly, so a test can open the panel without running the availability probe first.
    NoteUpdateAction support;
    support.fid = kFid;
    support.supportEntry = true;
    support.supportContent = true;
    store().dispatch(support);
  }
  void TearDown() override {
    // The bridge outlives the test, while the callbacks given in attachedView() capture the
    // fixture; they have to be taken away while it still exists.
    webBridgeWin().attach(nullptr, nullptr, nullptr);
    // The toast uses the app window as its context, so it is cleared and detached before the
    // window goes.
    Toast::clear();
    Toast::setContext(nullptr);
    // The reverse of the order in which they were made. Left to the destructor, these objects
    // would outlive the base's TearDown.
    app.reset();
    thunks.reset();
    screens.reset();
    heard.reset();
    manager.reset();
    appPath().cachePath.reset();
    Store::setFactory(nullptr);
    Bridge::setInstance(nullptr);
    CloudTestBase::TearDown();
  }

  // Opens the player window without showing it and gives the toasts a place to appear. A test that
  // expects a toast has to call this first.
  void showToasts() {
    app = app_test::openPlayerWindow(store(), {800, 500}, app_test::WindowShown::no);
    Toast::setEnabled(true);
    Toast::setContext(app.get());
  }
  // Refers to the current state, so a test that compares before and after copies it into a
  // NoteState.
  const NoteState& slice() { return *store().state().note; }
  // Runs the thunk to its end. A test that has to act while a thunk is pending uses start()
  // instead.
  void dispatch(Thunk thunk) { run(store().dispatch(std::move(thunk))); }
  // Listeners of the store are told on the event loop.
  void update(NoteUpdateAction action) {
    store().dispatch(action);
    pumpBriefly();
  }
  // A child of `parent` by its C++ type (the views have no meta-object).
  template <class T>
  static T* childOf(QObject* parent) {
    // Searches all descendants, not only direct children, and returns the first match. Null when
    // there is none, which tests also use to see that a view is gone.
    for (auto* child : parent->findChildren<QObject*>()) {
      if (auto* typed = dynamic_cast<T*>(child)) return typed;
    }
    return nullptr;
  }
  void scriptCreate(std::vector<Answer> answers) {
    // Takes a list, because a dropped request is sent again and needs an answer for each attempt.
    noteCloud().script(Route{"POST", "/ai/doc/create", std::nullopt}, std::move(answers));
  }
  // Filters by path, so other requests to the note service do not disturb the counts. An empty
  // result proves that nothing was created.
  std::vector<fake_cloud::ReceivedRequest> createRequests() {
    std::vector<fake_cloud::ReceivedRequest> found;
    for (const auto& request : noteCloud().requests()) {
      if (request.path == "/ai/doc/create") found.push_back(request);
    }
    return found;
  }
  // The statistics sent so far: {request event, arg1, data, eventId}.
  using Sent = app_test::SentStatistic;
  // Statistics pile up in `host`; tests clear `host.received` before the act whose statistics they
  // want to count.
  std::vector<Sent> stats(const std::string& name = "") {
    app_test::FakeDesktopHost::spin();
    return app_test::sentStatistics(host, name);
  }

  // ---- The bridge on a scriptable view ----
  std::shared_ptr<WebviewController> attachedView() {
    // The order matters: the controller is initialized, then attached, and only then sent to the
    // note address, because the bridge answers no page of another origin. The calls made so far
    // are dropped at the end, so posted() starts empty.
    auto controller = WebviewController::create();
    run(controller->initialize());
    webBridgeWin().attach(
        controller, [this] { ++renderStarts; }, [this] { ++renderFinishes; });
    navigate(controller, Config::noteWebUrl() + "?note_id=n");
    script->clearCalls();
    return controller;
  }
  void navigate(const std::shared_ptr<WebviewController>& controller, const std::string& url) {
    // Nothing is loaded: the event tells the controller that its address changed, and draining the
    // queue delivers it before the call returns.
    ASSERT_TRUE(script->emitEvent(controller->textureId(), "urlChanged", url));
    tulo::drainPostedEvents();
  }
  // The page posts the envelope as a string.
  void post(const std::shared_ptr<WebviewController>& controller, const Json& envelope) {
    // Encoded twice: the inner dump turns the envelope into text, the outer one turns that text
    // into a JSON string with its quotes escaped.
    ASSERT_TRUE(script->emitEvent(controller->textureId(), "webMessageReceived",
                                  Json(envelope.dump()).dump()));
    tulo::drainPostedEvents();
  }
  // The texts posted to the page so far.
  std::vector<std::string> posted() {
    // Replies are posted from coroutines, so the event loop runs first. The list goes back to the
    // last clearCalls(), not just to the last request.
    pumpBriefly();
    std::vector<std::string> texts;
    for (const auto& call : script->callsOf("postWebMessage")) {
      if (const auto* text = call.arguments.getIf<std::string>()) texts.push_back(*text);
    }
    return texts;
  }
  // Returns a null Json when nothing was posted, rather than parsing a text that is not there.
  Json lastReply() {
    const auto texts = posted();
    return texts.empty() ? Json() : Json::parse(texts.back());
  }
  // The default id "1" is the one written in the expected replies of BridgeAnswersThePage.
  Json request(const std::string& method, Json data = Json::object(), const char* id = "1") {
    return {{"id", id}, {"method", method}, {"data", std::move(data)}, {"type", "REQUEST"}};
  }

  // Has to stay above the members that follow: the binding, the host, the registrar and the bridge
  // are built from its two sides in declaration order and destroyed before it.
  tulo::MessageHub hub;
  tulo::TextureRegistrar textures;
  // Makes this hub and texture registrar the current ones for the UI side. Tests nest a second
  // ScopedBinding to take the plugin or the textures away for a while.
  tulo::ui::ScopedBinding binding{tulo::ui::Binding{&hub.uiModuleSide(), &textures, nullptr}};
  app_test::FakeDesktopHost host{hub.nativeSide()};
  tulo::PluginRegistrar registrar{hub.nativeSide(), &textures};
  std::shared_ptr<engine_plugins::webview::WebviewScript> script =
      std::make_shared<engine_plugins::webview::WebviewScript>();
  std::shared_ptr<Bridge> m_bridge = std::make_shared<Bridge>(&hub.uiModuleSide());
  // Optional, so SetUp can build these scopes after the base is ready and TearDown can end them
  // before the base is.
  std::optional<app_test::RealCommandsScope> manager;
  std::optional<app_test::HeardSeeks> heard;
  std::optional<app_test::ScreenFactoryScope> screens;
  std::optional<app_test::StoreThunksScope> thunks;
  std::unique_ptr<MyApp> app;
  QTemporaryDir cacheDir;
  // Raised by the callbacks that attachedView() hands to the bridge.
  int renderStarts = 0;
  int renderFinishes = 0;
};

TEST_F(NoteTest, AvailabilityFollowsTheWebViewAndALaunchNoteIsOpened) {
  // The scripted web view plugin is registered and has textures to draw in.
  EXPECT_TRUE(run(noteWebViewSupported()));
  {
    // A hub of its own with no web view plugin registered: textures alone are not enough.
    tulo::MessageHub bare;
    tulo::ui::ScopedBinding noPlugin{tulo::ui::Binding{&bare.uiModuleSide(), &textures, nullptr}};
    EXPECT_FALSE(run(noteWebViewSupported()));
  }
  {
    // The reverse: the plugin is there, but there are no textures to draw in.
    tulo::ui::ScopedBinding noTextures{tulo::ui::Binding{&hub.uiModuleSide(), nullptr, nullptr}};
    EXPECT_FALSE(run(noteWebViewSupported()));
  }

  // Clears what SetUp put into the slice, so the values below can only come from the availability
  // thunk.
  store().dispatch(NoteResetAction{});
  dispatch(setupNoteAvailability(kFid, "doc-launch"));
  EXPECT_EQ(slice().fid, kFid);
  EXPECT_TRUE(slice().supportEntry);
  EXPECT_TRUE(slice().supportContent);
  EXPECT_EQ(slice().noteId, "doc-launch");
  // The note id from the launch is used as it is: the panel goes straight to its content and no
  // create request is sent.
  dispatch(openNotePanel());
  EXPECT_TRUE(slice().active);
  EXPECT_EQ(slice().loadState, LoadState::content);
  EXPECT_EQ(slice().noteId, "doc-launch");
  EXPECT_TRUE(createRequests().empty());

  // Made for a video that is no longer the one playing: dropped.
  dispatch(resetNote());
  UpdateFileInfoAction other;
  other.fid = "fid-other";
  store().dispatch(other);
  dispatch(setupNoteAvailability(kFid, ""));
  EXPECT_EQ(slice(), NoteState{});
}

// The UI side's messenger with a fault on the web view's plugin channel: its
// replies arrive unreadable, or never.
class FailingTransport final : public tulo::BinaryMessenger {
 public:
  enum class Fault { none, unreadable, silent };
  // Keeps a reference, so the inner messenger has to outlive this one; the test wraps the
  // fixture's hub, which does.
  FailingTransport(tulo::BinaryMessenger& inner, Fault fault) : m_inner(inner), m_fault(fault) {}
  void send(const std::string& channel, Bytes message, ReplyHandler onReply) override {
    // Only the plugin's own channel is disturbed, so other UI traffic works as usual while the
    // probe fails.
    if (channel != "webview.ex.win" || m_fault == Fault::none) {
      m_inner.send(channel, std::move(message), std::move(onReply));
      return;
    }
    // The message still reaches the plugin and only the answer is spoiled. With `silent` the
    // caller's handler is never called. The handler is captured by value because the answer may
    // come after send() has returned.
    m_inner.send(channel, std::move(message), [fault = m_fault, onReply](const Bytes&) {
      if (fault == Fault::unreadable && onReply) onReply(Bytes{0x7f, 0x01});
    });
  }
  // Handlers are passed on unchanged; the fault affects replies only.
  void setMessageHandler(const std::string& channel, MessageHandler handler) override {
    m_inner.setMessageHandler(channel, std::move(handler));
  }

 private:
  tulo::BinaryMessenger& m_inner;
  Fault m_fault;
};

// Only a probe that the web view's plugin answered makes the note panel
// available; an unreadable reply or none within 3 s leaves only the entry.
TEST_F(NoteTest, OnlyAProbeThePluginAnsweredMakesTheNoteAvailable) {
  using Fault = FailingTransport::Fault;
  const struct {
    const char* name;
    Fault fault;
    bool supported;
  } cases[] = {{"answered", Fault::none, true},
               {"unreadable reply", Fault::unreadable, false},
               {"no reply", Fault::silent, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FailingTransport transport(hub.uiModuleSide(), c.fault);
    // Declared after the transport it points to, so the earlier binding is back before the
    // transport is destroyed.
    tulo::ui::ScopedBinding failing{tulo::ui::Binding{&transport, &textures, nullptr}};
    store().dispatch(NoteResetAction{});
    // Started and not run: with no reply the thunk ends only when the test moves the manual clock.
    auto setup = start(store().dispatch(setupNoteAvailability(kFid, "")));
    pumpBriefly();
    // One millisecond short of the limit the silent probe is still waiting, while the other two
    // are already done.
    clock.advance(std::chrono::milliseconds(2999));
    pumpBriefly();
    EXPECT_EQ(setup->done, c.fault != Fault::silent);
    // Completes the 3000 ms, at which the silent probe gives up.
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(pumpUntil([&] { return setup->done; }));
    // The entry is supported in all three cases; only the content depends on the probe.
    EXPECT_TRUE(slice().supportEntry);
    EXPECT_EQ(slice().supportContent, c.supported);
  }
}

TEST_F(NoteTest, OpeningWithoutSupportOnlyToasts) {
  showToasts();
  NoteUpdateAction off;
  // SetUp has switched the content on. The entry stays supported, so this is the state that a
  // failed probe leaves.
  off.supportContent = false;
  update(off);
  const NoteState before = slice();
  dispatch(openNotePanel());
  // The refusal leaves no trace: the slice is unchanged, no window update is asked for and no
  // request is sent.
  EXPECT_EQ(slice(), before);
  EXPECT_TRUE((*thunks)->windowUpdates.empty());
  EXPECT_TRUE(pumpUntil([] { return Toast::shown(); }));
  EXPECT_EQ(Toast::message(), QString::fromUtf8("笔记功能仅支持Windows 10 1089及以上版本"));
  EXPECT_TRUE(createRequests().empty());
}

TEST_F(NoteTest, ThunksOpenCloseResetAndRetry) {
  // One answer is enough for the whole test, since the later openings and the retry must not ask
  // again.
  scriptCreate({Answer::reply(Json{{"code", 0}, {"data", {{"doc_id", "doc-1"}}}}.dump())});
  dispatch(openNotePanel());
  EXPECT_TRUE(slice().active);
  EXPECT_EQ(slice().noteId, "doc-1");
  EXPECT_EQ(slice().loadState, LoadState::content);
  // Both flags mark a note made just now; the page view uses `firstLoad` for its one-time toast.
  EXPECT_TRUE(slice().newCreate);
  EXPECT_TRUE(slice().firstLoad);
  ASSERT_EQ((*thunks)->windowUpdates.size(), 1u);
  EXPECT_EQ((*thunks)->windowUpdates[0].windowStyle, WindowStyle::panel);
  EXPECT_EQ((*thunks)->windowUpdates[0].subPanelState, SubPanelState::note);

  // Closed, then opened again: `active` and the window only, no second request.
  dispatch(closeNotePanel());
  EXPECT_FALSE(slice().active);
  ASSERT_EQ((*thunks)->windowUpdates.size(), 2u);
  // The designated initializer leaves the other fields at their defaults, so this also proves that
  // closing does not ask for another window style.
  EXPECT_EQ((*thunks)->windowUpdates[1], (WindowStateUpdate{.subPanelState = SubPanelState::none}));
  // Copied from the closed slice and changed in `active` alone, so the comparison shows that
  // reopening leaves the other fields as they were.
  NoteState expected = slice();
  expected.active = true;
  dispatch(openNotePanel());
  EXPECT_EQ(slice(), expected);
  EXPECT_EQ((*thunks)->windowUpdates.size(), 3u);
  EXPECT_EQ(createRequests().size(), 1u);

  // A note id exists: the retry does nothing.
  dispatch(retryCreateNote());
  EXPECT_EQ(slice(), expected);
  EXPECT_EQ(createRequests().size(), 1u);

  // The reset closes first, then returns the slice to its initial value.
  dispatch(resetNote());
  EXPECT_EQ(slice(), NoteState{});
  // Open, close, open, and now the close that the reset makes: the fourth update is the reset's.
  ASSERT_EQ((*thunks)->windowUpdates.size(), 4u);
  EXPECT_EQ((*thunks)->windowUpdates[3].subPanelState, SubPanelState::none);

  // Closing while inactive dispatches nothing.
  dispatch(closeNotePanel());
  EXPECT_EQ(slice(), NoteState{});
  EXPECT_EQ((*thunks)->windowUpdates.size(), 4u);
}

// Runs the creation against five kinds of answer and checks the slice, the record and the error
// statistic together. A document id decides over the code: code 7 with an id is a success, code 0
// without one is an error.
TEST_F(NoteTest, CreationOutcomes) {
  struct Case {
    std::string name;
    std::vector<Answer> answers;
    std::string connectivity;
    LoadState state;
    std::string tips;
    std::string noteId;
    // Expected first dimension of the record: the new id on success, else the answer's code, or
    // "-1" when there was no usable answer.
    std::string c1;
    int errorType;  // -1: none sent
  };
  // "space full" arrives while the connectivity is "none" and still counts as a creation error,
  // because the server answered. Only the dropped requests without a network lead to `notNetwork`.
  const Case cases[] = {
      {"empty data",
       {Answer::reply(Json{{"code", 0}, {"data", Json::object()}}.dump())},
       "wifi",
       LoadState::createError,
       "笔记创建失败，请稍后重试",
       "",
       "0",
       2},
      {"doc id with code 7",
       {Answer::reply(Json{{"code", 7}, {"data", {{"doc_id", "d7"}}}}.dump())},
       "wifi",
       LoadState::content,
       "",
       "d7",
       "d7",
       -1},
      {"space full",
       {Answer::reply(Json{{"code", 95009}, {"msg", "full"}}.dump(), 400)},
       "none",
       LoadState::createError,
       "网盘空间不足，笔记创建失败",
       "",
       "95009",
       2},
      {"dropped offline",
       {Answer::dropped(), Answer::dropped(), Answer::dropped(), Answer::dropped()},
       "none",
       LoadState::notNetwork,
       "网络异常，笔记创建失败",
       "",
       "-1",
       0},
      {"not an object",
       {Answer::reply(Json::array().dump())},
       "wifi",
       LoadState::createError,
       "笔记创建失败，请稍后重试",
       "",
       "-1",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so each starts from an empty slice with just the file and the
    // content support.
    store().dispatch(NoteResetAction{});
    NoteUpdateAction fid;
    fid.fid = kFid;
    fid.supportContent = true;
    update(fid);
    // Drops what the cases before have sent, so the counts below hold for this case alone.
    host.received.clear();
    (*performance)->events.clear();
    (*connectivity)->kind = c.connectivity;
    scriptCreate(c.answers);
    // Taken before the request starts, as the mark from which passRetries() works.
    const std::size_t before = noteCloud().requests().size();
    // Started and not run, because the retries of the dropped case have to be driven while it is
    // pending.
    auto pending = start(handleNoteCreate(store(), slice()));
    if (c.answers.size() > 1) passRetries(noteCloud(), before);
    ASSERT_TRUE(pumpUntil([&] { return pending->done; }));

    EXPECT_EQ(slice().loadState, c.state);
    EXPECT_EQ(slice().tips, c.tips);
    EXPECT_EQ(slice().noteId, c.noteId);
    // Success and failure leave one record each; its flag follows from whether a note id came
    // back.
    const auto records = recordsOf(114);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].success, !c.noteId.empty());
    EXPECT_EQ(records[0].message, c.noteId.empty() ? "创建失败" : "创建成功");
    EXPECT_EQ(records[0].dimension1, c.c1);
    // Read from the latest create request, so the record can be matched with the request that was
    // really sent.
    const auto sentReq = createRequests().back().queryValue("req_id");
    EXPECT_EQ(records[0].dimension2, sentReq);
    const auto errors = stats("note_error");
    // A negative type stands for the case that creates a note and must send no error statistic.
    if (c.errorType < 0) {
      EXPECT_TRUE(errors.empty());
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].event, "fact.exposure");
      EXPECT_EQ(errors[0].data,
                Json::parse(R"({"c": "note", "d": "error", "error_type": )" +
                            std::to_string(c.errorType) + R"(, "file_id": "fid-1"})"));
    }
  }
  // The request: POST with the id, the entry and the file id.
  const auto sent = createRequests().front();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.queryValue("entry"), "video_player");
  // The id is 32 lowercase hex digits. A missing id becomes an empty text and fails the pattern.
  EXPECT_TRUE(std::regex_match(sent.queryValue("req_id").value_or(""), std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(sent.body, R"({"video_fid":"fid-1"})");
}

// Holds the server's answer back, switches the video and then lets the answer go, once for a
// success and once for a failure.
TEST_F(NoteTest, ACreationThatFinishesAfterASwitchLeavesTheNewVideosSlice) {
  struct Case {
    std::string name;
    Json answer;
    bool created;
  };
  const Case cases[] = {
      {"created", {{"code", 0}, {"data", {{"doc_id", "doc-old"}}}}, true},
      {"failed", {{"code", 0}, {"data", Json::object()}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store().dispatch(NoteResetAction{});
    UpdateFileInfoAction file;
    file.fid = kFid;
    store().dispatch(file);
    NoteUpdateAction fid;
    fid.fid = kFid;
    fid.supportContent = true;
    update(fid);
    host.received.clear();
    (*performance)->events.clear();
    (*connectivity)->kind = "wifi";
    // The case name makes the gate unique, so counting and releasing concern this case's request
    // only.
    const std::string gate = "old " + c.name;
    scriptCreate({Answer::held(gate, c.answer.dump())});
    auto pending = start(handleNoteCreate(store(), slice()));
    // The switch may happen only once the request waits at the server; earlier, the creation might
    // not yet have been sent for the old file.
    ASSERT_TRUE(pumpUntil([&] { return noteCloud().heldCount(gate) == 1; }));
    // The switch resets the slice for the next video.
    store().dispatch(NoteResetAction{});
    file.fid = "fid-2";
    store().dispatch(file);
    NoteUpdateAction next;
    next.fid = "fid-2";
    next.supportContent = true;
    update(next);
    // A copy of the new video's slice; the late answer must not change one field of it.
    const NoteState before = slice();
    noteCloud().release(gate);
    ASSERT_TRUE(pumpUntil([&] { return pending->done; }));
    // Neither the old note id nor the old failure reaches the slice, and the failure sends no
    // statistic for the new video.
    EXPECT_EQ(slice(), before);
    EXPECT_TRUE(stats("note_error").empty());
    // The monitor still learns how the request went.
    const auto records = recordsOf(114);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].success, c.created);
  }
}

TEST_F(NoteTest, BridgeAnswersThePage) {
  auto view = attachedView();
  struct Case {
    std::string name;
    Json envelope;
    std::string expected;  // "" = nothing posted
  };
  manager->player().position = 83'900;
  // The replies are compared as text, so the order of the keys counts. 83,900 ms becomes position
  // 83, cut and not rounded, and a seek accepts its position as the string "42". A broadcast, an
  // unknown type and an envelope that is no object get no answer at all.
  const Case cases[] = {
      {"unknown method",
       {{"id", "1"}, {"method", "nope"}, {"type", "REQUEST"}},
       R"({"id":"1","method":"nope","error":"invalid_method","type":"RESPONSE"})"},
      {"broadcast of it", {{"id", "1"}, {"method", "nope"}, {"type", "BROADCAST"}}, ""},
      {"position", request("getPlayPostion"),
       R"({"id":"1","method":"getPlayPostion","data":{"position":83},"type":"RESPONSE"})"},
      {"focus", request("focusWebview"),
       R"({"id":"1","method":"focusWebview","error":"no web view to focus","type":"RESPONSE"})"},
      {"seek", request("seekVideo", {{"position", "42"}}),
       R"({"id":"1","method":"seekVideo","data":null,"type":"RESPONSE"})"},
      {"unknown type", {{"id", "1"}, {"method", "getPlayPostion"}, {"type", "OTHER"}}, ""},
      {"not an object", Json::array({1}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps the reply of one case from being counted in the next.
    script->clearCalls();
    post(view, c.envelope);
    const auto texts = posted();
    if (c.expected.empty()) {
      EXPECT_TRUE(texts.empty());
    } else {
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(texts[0], c.expected);
    }
  }
  // Counts over all the cases: only the `seekVideo` request may move the player, and it names the
  // note as its source.
  ASSERT_EQ(heard->seeks.size(), 1u);
  EXPECT_EQ(heard->seeks[0], std::make_pair(42, std::optional<SeekFrom>(SeekFrom::note)));

  // Render callbacks.
  post(view, request("onNoteRenderStart"));
  post(view, request("onNoteRenderFinish"));
  EXPECT_EQ(renderStarts, 1);
  EXPECT_EQ(renderFinishes, 1);

  // Time marks.
  post(view, request("upateTimeBlocks", Json::parse(R"({"blockList": [
      {"time": "12", "content": "a"}, {"time": 12.7, "content": "b"},
      {"time": 30, "content": "  "}]})")));
  // The same rules as in the reader test: 12.7 falls on the second 12 and loses to the first, and
  // the blank text at 30 is dropped. One mark is left.
  EXPECT_THAT(*slice().timeBlocks, ::testing::ElementsAre(NoteTimeBlock{12, "a"}));
}

TEST_F(NoteTest, BridgeFrameCaptureAndStatistics) {
  auto view = attachedView();
  // The stubbed player delivers these bytes as the captured frame; the reply carries them as a
  // base64 data URL.
  manager->player().frameBytes = "jpeg-bytes";
  post(view, request("getVideoFrame"));
  Json answer = lastReply();
  EXPECT_EQ(answer["data"]["frameData"],
            "data:image/jpeg;base64," + QByteArray("jpeg-bytes").toBase64().toStdString());
  ASSERT_EQ(manager->player().framePaths.size(), 1u);
  // The name holds the file id and the position in whole seconds written as milliseconds: 83,900
  // becomes 83000.
  EXPECT_EQ(manager->player().framePaths[0],
            cacheDir.path().toStdString() + "/course/fid-1-83000.jpg");
  // The picture is only a stopover: once its bytes are in the reply, the file is gone.
  EXPECT_FALSE(std::filesystem::exists(manager->player().framePaths[0]));
  // With no frame to capture the page still gets a reply, with empty frame data in place of an
  // error.
  manager->player().frameBytes.reset();
  post(view, request("getVideoFrame", Json::object(), "2"));
  EXPECT_EQ(lastReply()["data"]["frameData"], "");

  struct StatCase {
    int eventId;
    std::string event;
    std::string eventIdText;
  };
  // The event number picks the request event. Of these five only 2100, which becomes
  // `fact.others`, sends its number along as the event id.
  for (const StatCase& c :
       {StatCase{2100, "fact.others", "2100"}, StatCase{2001, "fact.pageview", ""},
        StatCase{2101, "fact.click", ""}, StatCase{2201, "fact.exposure", ""},
        StatCase{19999, "fact.event", ""}}) {
    SCOPED_TRACE(c.eventId);
    host.received.clear();
    post(view,
         request("zarnStat", {{"eventId", c.eventId}, {"arg1", "page_x"}, {"args", {{"k", "v"}}}}));
    const auto sent = stats("page_x");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].event, c.event);
    EXPECT_EQ(sent[0].eventId, c.eventIdText);
    // The page's own arguments are kept and the file id is added to them.
    EXPECT_EQ(sent[0].data, Json::parse(R"({"k": "v", "file_id": "fid-1"})"));
  }
}

TEST_F(NoteTest, BridgeToastForms) {
  showToasts();
  auto view = attachedView();
  // An empty `fid` gives a plain toast, without a button.
  post(view, request("showToast", {{"type", 3}, {"text", "已导出"}, {"fid", ""}}));
  ASSERT_TRUE(pumpUntil([] { return Toast::shown(); }));
  EXPECT_EQ(Toast::message(), QString::fromUtf8("已导出"));
  EXPECT_TRUE(Toast::entry()->findChildren<QAbstractButton*>().isEmpty());
  post(view,
       request("showToast", {{"type", 3}, {"text", "已导出"}, {"fid", "f9"}, {"pdir_fid", "p"}}));
  // The first toast may still be on screen, so being shown proves nothing here; the wait is for a
  // toast that has a button.
  ASSERT_TRUE(pumpUntil([] {
    return Toast::shown() && !Toast::entry()->findChildren<QAbstractButton*>().isEmpty();
  }));
}

TEST_F(NoteTest, BridgeTalksOnlyToTheNoteOrigin) {
  setDesktopCookieText("sid=secret");
  UpdateUserInfoAction user;
  user.uid = "u1";
  user.userInfo = JsonMap{{"name", "n"}};
  store().dispatch(user);
  auto view = attachedView();

  post(view, request("getUserInfo"));
  const Json answer = lastReply();
  Json expected = Json::object();
  expected["uid"] = "u1";
  // Read from the same channel that the bridge uses, so the test does not depend on the value
  // being set.
  expected["mirod"] = desktopChannel().mirod().value_or("");
  expected["userInfo"] = Json{{"name", "n"}};
  expected["cookies"] = "sid=secret";
  EXPECT_EQ(answer["data"], expected);

  // Another origin: same host and path on another port, then another host.
  const QUrl note(QString::fromStdString(Config::noteWebUrl()));
  const std::vector<std::string> foreigners = {
      "http://127.0.0.1:1/blm/aivideo-note-830/pc",
      "https://" + note.host().toStdString() + ":" + std::to_string(note.port()) + "/"};
  for (const std::string& foreign : foreigners) {
    SCOPED_TRACE(foreign);
    navigate(view, foreign);
    script->clearCalls();
    // Cleared after the navigation, so a seek found below can only come from the foreign page.
    heard->seeks.clear();
    post(view, request("getUserInfo"));
    // A request with an effect on the player: the bridge must not run the method at all, not
    // merely withhold the reply.
    post(view, request("seekVideo", {{"position", 5}}));
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(heard->seeks.empty());
  }

  // A reply whose page navigated away while the method ran is not posted.
  navigate(view, Config::noteWebUrl());
  auto gate = std::make_shared<bool>(false);
  // Kept to be put back at the end, because the bridge is one object shared by all tests.
  const auto original = webBridgeWin().methods().at("getPlayPostion");
  // Replaces the method by one that waits until the gate opens, looking every 10 ms of the manual
  // clock. This keeps the reply pending while the page navigates away.
  webBridgeWin().setMethod("getPlayPostion", [gate](JsonMap) -> QCoro::Task<Json> {
    while (!*gate) co_await tulo::delay(10ms);
    co_return Json::object();
  });
  script->clearCalls();
  post(view, request("getPlayPostion"));
  navigate(view, "https://elsewhere.test/");
  *gate = true;
  // Two rounds of the 10 ms wait, enough for the method to see the open gate and finish. Its
  // result then finds another origin and stays unposted.
  clock.advance(20ms);
  EXPECT_TRUE(posted().empty());
  webBridgeWin().setMethod("getPlayPostion", original);
}

TEST_F(NoteTest, BridgeCallsThePage) {
  auto view = attachedView();
  // Two calls of the same method, so only the id can tell their answers apart.
  auto first = start(webBridgeWin().call("ask"));
  auto second = start(webBridgeWin().call("ask"));
  const auto texts = posted();
  ASSERT_EQ(texts.size(), 2u);
  const Json one = Json::parse(texts[0]);
  const Json two = Json::parse(texts[1]);
  EXPECT_EQ(one["method"], "ask");
  EXPECT_EQ(one["data"], Json::object());
  EXPECT_EQ(one["type"], "REQUEST");
  // Answered out of order, matched by id; an unknown id is ignored.
  post(view, {{"id", "zzz"}, {"data", {{"x", 0}}}, {"type", "RESPONSE"}});
  // The second call is answered first, and with an error, which has to end that call alone.
  post(view, {{"id", two["id"]}, {"error", "nope"}, {"type", "RESPONSE"}});
  post(view, {{"id", one["id"]}, {"data", {{"x", 1}}}, {"type", "RESPONSE"}});
  ASSERT_TRUE(pumpUntil([&] { return first->done && second->done; }));
  // The caller gets the `data` part of the envelope, not the envelope itself.
  EXPECT_EQ(*first->value, (Json{{"x", 1}}));
  EXPECT_TRUE(second->error);
  // Both calls have left the table, and the answer with the unknown id has put nothing into it.
  EXPECT_EQ(webBridgeWin().pendingCalls(), 0u);
}

// ---- Views ----

class NoteViewTest : public NoteTest {
 protected:
  void SetUp() override {
    NoteTest::SetUp();
    showToasts();
    app->show();
  }
  // The panel is built on the app window, so it has to go before NoteTest::TearDown() resets that
  // window.
  void TearDown() override {
    panel.reset();
    pumpBriefly();
    NoteTest::TearDown();
  }
  // Writes all four fields: calling it without an id sets an empty note id and does not keep the
  // old one. `firstLoad` fills `newCreate` too, as after a real creation.
  void setLoadState(LoadState state, std::string noteId = "", bool firstLoad = false) {
    NoteUpdateAction action;
    action.loadState = state;
    action.noteId = std::move(noteId);
    action.firstLoad = firstLoad;
    action.newCreate = firstLoad;
    update(action);
  }
  void openPanel() {
    panel = std::make_unique<NotePanel>(app.get());
    panel->setGeometry(0, 0, 354, 600);
    panel->show();
    pumpBriefly();
  }
  // The live view of the panel's web view (the newest).
  std::int64_t viewId() {
    // Gives 0 when no view is alive, so an event sent then fails the assertion in emitView().
    const auto views = script->views();
    return views.empty() ? 0 : views.back();
  }
  // Null as long as the panel shows something other than the web page; tests wait on this for the
  // page to come or go.
  NoteWebviewWindows* pageView() { return childOf<NoteWebviewWindows>(panel.get()); }
  void emitView(const std::string& type, const tulo::EncodableValue& value = {}) {
    ASSERT_TRUE(script->emitEvent(viewId(), type, value));
    pumpBriefly();
  }
  std::vector<perfwatch::CustomEvent> loadRecords() { return recordsOf(115); }
  std::vector<Sent> events(const std::string& name) { return stats(name); }
  // The window as drawn; saved under VEXO_GRAB_DIR when that is set.
  void grab(const char* name) {
    pumpBriefly();
    const QImage image = app->grab().toImage();
    if (const char* dir = std::getenv("VEXO_GRAB_DIR"))
      image.save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
  }
  QString retryText() {
    // An empty text when there is no retry view, so a comparison with the expected message fails
    // without a null access.
    auto* retry = childOf<WebviewRetryWidget>(panel.get());
    return retry ? retry->text() : QString();
  }

  std::unique_ptr<NotePanel> panel;
};

TEST(NoteAddressTest, KeepsPortAndQueryDropsFragment) {
  const std::string address =
      noteWebAddress("https://h:8443/blm/aivideo-note-830/pc?a=1#f", "n1", "v1",
                     {{"file_id", "v1"}, {"a", "2"}, {"title", "a b&c"}});
  // The query value `a=1` is replaced in its place by the later `a=2`, the note and video ids
  // follow, then the remaining extras in their order. In the title the space becomes %20 and the
  // ampersand %26, which keeps it one value.
  EXPECT_EQ(address,
            "https://h:8443/blm/aivideo-note-830/"
            "pc?a=2&note_id=n1&video_id=v1&file_id=v1&title=a%20b%26c");
  // Without extras only the two ids are added, and no port appears where the address had none.
  EXPECT_EQ(noteWebAddress("https://h/blm/aivideo-note-830/pc", "n", "v", {}),
            "https://h/blm/aivideo-note-830/pc?note_id=n&video_id=v");
}

TEST_F(NoteViewTest, OneViewPerLoadState) {
  openPanel();
  EXPECT_NE(dynamic_cast<WebViewInitWidget*>(panel->content()), nullptr);
  ASSERT_NE(panel->back(), nullptr);
  EXPECT_EQ(panel->back()->pos(), QPoint(4, 16));

  // The creation error view reports on every build.
  NoteUpdateAction tips;
  tips.tips = "网盘空间不足，笔记创建失败";
  // The tips go in before the state, so the error view finds its text when it is built.
  update(tips);
  setLoadState(LoadState::createError);
  EXPECT_EQ(retryText(), QString::fromUtf8("网盘空间不足，笔记创建失败"));
  grab("note_create_error");
  setLoadState(LoadState::notNetwork);
  // The tips still hold the text about the full space; the network state shows its own text
  // instead.
  EXPECT_EQ(retryText(), QString::fromUtf8("网络异常，笔记创建失败"));
  const auto records = loadRecords();
  // One record for each of the two error views, in the order they were shown.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_FALSE(records[0].success);
  EXPECT_EQ(records[0].message, "创建失败");
  EXPECT_EQ(records[0].dimension1, kFid);
  EXPECT_EQ(records[0].dimension3, "网盘空间不足，笔记创建失败");
  EXPECT_EQ(records[1].dimension3, "网络异常");
  const auto results = events("note_loading_result");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].data["error_msg"], "网络异常");
  EXPECT_EQ(results[1].data["content_type"], "1");

  // The retry reports its error type and creates again.
  scriptCreate({Answer::reply(Json{{"code", 0}, {"data", {{"doc_id", "d1"}}}}.dump())});
  // The answer has to be scripted before this click, since the click sends the create request.
  childOf<WebviewRetryWidget>(panel.get())->retryButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return slice().loadState == LoadState::content; }));
  const auto clicks = events("note_error");
  ASSERT_FALSE(clicks.empty());
  // Exposures and clicks share the name `note_error`, so the last entry is the one the retry
  // button sent. Its type 0 belongs to the network error shown before.
  EXPECT_EQ(clicks.back().event, "fact.click");
  EXPECT_EQ(clicks.back().data["error_type"], 0);
  ASSERT_TRUE(pumpUntil([&] { return pageView() != nullptr; }));
}

TEST_F(NoteViewTest, PageViewSetUpLoadsTheAddressAndReports) {
  // `firstLoad` is set, as right after a creation; without it the first finish would have no toast
  // to show.
  setLoadState(LoadState::content, "doc-1", true);
  openPanel();
  ASSERT_TRUE(pumpUntil([&] { return !script->callsOf("loadUrl").empty(); }));
  pumpBriefly();
  std::vector<std::string> order;
  for (const auto& method : script->methods()) {
    // Size and position calls are left out of the comparison. The others have to come in exactly
    // this order, with `loadUrl` last, so that the page starts in a view already set up.
    if (method != "setSize" && method != "setOffset") order.push_back(method);
  }
  EXPECT_THAT(order,
              ::testing::ElementsAre("initialize", "setBackgroundColor", "setPopupWindowPolicy",
                                     "setIsZoomControlEnabled", "loadUrl"));
  const auto loads = script->callsOf("loadUrl");
  const auto* url = loads[0].arguments.getIf<std::string>();
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(*url, noteWebAddress(Config::noteWebUrl(), "doc-1", kFid, {{"file_id", kFid}}));
  // The panel has attached its own controller to the bridge, so page messages reach the view that
  // is on screen.
  EXPECT_EQ(webBridgeWin().controller(), pageView()->controller());

  grab("note_page_loading");
  // The first finish toasts once; a later one does not.
  emitView("loadingStateChanged", std::int32_t{2});
  EXPECT_TRUE(pumpUntil([] { return Toast::shown(); }));
  EXPECT_EQ(Toast::message(), QString::fromUtf8("笔记初始化成功"));
  // The first finish clears the flag in the slice, which is why a second finish cannot toast
  // again.
  EXPECT_FALSE(slice().firstLoad);
  EXPECT_FALSE(pageView()->loading());
  // A new toast would replace the one on screen.
  QWidget* const firstToast = Toast::entry();
  emitView("loadingStateChanged", std::int32_t{2});
  pumpBriefly();
  EXPECT_EQ(Toast::entry(), firstToast);

  // Errors after the first finish are shown but are no load failures.
  emitView("onLoadError", std::int32_t{11});
  ASSERT_NE(pageView()->errorView(), nullptr);
  EXPECT_EQ(pageView()->errorView()->text(), QString::fromUtf8("网络异常，请稍后重试"));
  grab("note_page_error");
  // Status 11 above gives the network text, while 7 gives the general one.
  emitView("onLoadError", std::int32_t{7});
  EXPECT_EQ(pageView()->errorView()->text(), QString::fromUtf8("加载出错，请重试"));
  // Load records stop with the first finish; later errors still send their `note_error` exposures.
  EXPECT_TRUE(loadRecords().empty());
  const auto exposures = events("note_error");
  ASSERT_GE(exposures.size(), 2u);
  EXPECT_EQ(exposures.back().data["error_type"], "1");
  EXPECT_EQ(panel->pageResult(), false);

  // The render finish: a success record with initWeb "0".
  navigate(pageView()->controller(), Config::noteWebUrl());
  post(pageView()->controller(), request("onNoteRenderFinish"));
  const auto records = loadRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].success);
  EXPECT_EQ(records[0].message, "加载成功");
  EXPECT_EQ(records[0].dimension2, "doc-1");
  EXPECT_EQ(records[0].dimension3, "0");
  EXPECT_EQ(records[0].dimension5, "0");
  // The earlier page error had set the result to false: the render finish overrides it.
  EXPECT_EQ(panel->pageResult(), true);
}

// The counterpart of the test before: with no finish yet, the same errors each leave a failed load
// record.
TEST_F(NoteViewTest, ErrorsBeforeTheFirstFinishAreLoadFailures) {
  setLoadState(LoadState::content, "doc-1");
  openPanel();
  ASSERT_TRUE(pumpUntil([&] { return !script->callsOf("loadUrl").empty(); }));
  pumpBriefly();
  emitView("onLoadError", std::int32_t{11});
  auto records = loadRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "加载失败");
  EXPECT_EQ(records[0].dimension3, "load_neterr");
  // 11 is recorded as `load_neterr`, 3 as `load_other`. A second error before the finish adds a
  // record of its own.
  emitView("onLoadError", std::int32_t{3});
  records = loadRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].dimension3, "load_other");

  // The retry reloads and clears the error.
  script->clearCalls();
  pageView()->errorView()->retryButton()->click();
  pumpBriefly();
  // The same view loads its page again: the retry neither makes a new view nor sends the address
  // anew.
  EXPECT_EQ(script->callsOf("reload").size(), 1u);
  EXPECT_EQ(pageView()->errorView(), nullptr);
  EXPECT_TRUE(pageView()->loading());
}

TEST_F(NoteViewTest, CrashShowsTheContainerErrorAndRetryMakesANewView) {
  setLoadState(LoadState::content, "doc-1");
  openPanel();
  ASSERT_TRUE(pumpUntil([&] { return !script->callsOf("loadUrl").empty(); }));
  pumpBriefly();
  emitView("browserProcessExitedFailed");
  // Two conditions, because the crash flag alone would not show that the page view has really left
  // the panel.
  ASSERT_TRUE(pumpUntil([&] { return panel->crashed() && !pageView(); }));
  EXPECT_EQ(retryText(), QString::fromUtf8("笔记容器异常，请刷新重试"));
  const auto crashes = recordsOf(117);
  ASSERT_EQ(crashes.size(), 1u);
  EXPECT_EQ(crashes[0].message, "webviewCrash");
  EXPECT_FALSE(crashes[0].value);
  EXPECT_EQ(crashes[0].dimension2, "doc-1");
  // The old view is stopped and released.
  ASSERT_TRUE(pumpUntil([&] {
    // Objects given to deleteLater() are destroyed only when their deferred delete event is
    // handled, so the test sends these events itself while it waits.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !script->callsOf("dispose").empty();
  }));
  EXPECT_EQ(script->callsOf("stop").size(), 1u);

  childOf<WebviewRetryWidget>(panel.get())->retryButton()->click();
  // The call log was not cleared, so the count of 2 is the crashed view's setup plus that of the
  // new one.
  ASSERT_TRUE(pumpUntil([&] { return script->callsOf("initialize").size() == 2; }));
  EXPECT_FALSE(panel->crashed());
}

// The result has three values: "null" when the panel closes before any outcome, "fail" after a
// page error and "success" after the render finish.
TEST_F(NoteViewTest, PanelEndReportsTheResult) {
  enum class Act { none, pageError, renderFinish };
  struct Case {
    std::string name;
    Act act;
    std::string result;
  };
  const Case cases[] = {
      {"closed before rendering", Act::none, "null"},
      {"after a page error", Act::pageError, "fail"},
      {"after the render finish", Act::renderFinish, "success"},
  };
  setLoadState(LoadState::content, "doc-1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.received.clear();
    (*performance)->events.clear();
    openPanel();
    if (c.act != Act::none) {
      // An error or a render finish needs a page view, so these cases wait for the load first; the
      // first case closes the panel without waiting.
      ASSERT_TRUE(pumpUntil([&] { return !script->callsOf("loadUrl").empty(); }));
      pumpBriefly();
    }
    if (c.act == Act::pageError) emitView("onLoadError", std::int32_t{2});
    if (c.act == Act::renderFinish) {
      navigate(pageView()->controller(), Config::noteWebUrl());
      post(pageView()->controller(), request("onNoteRenderFinish"));
    }
    // The time is measured on the manual clock, so these 5 ms come back exactly as
    // `time_consuming`.
    clock.advance(5ms);
    panel.reset();
    const auto closes = events("note_close");
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].data["loading_result"], c.result);
    EXPECT_EQ(closes[0].data["time_consuming"], 5);
    const auto destroyed = recordsOf(118);
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].message, "笔记销毁");
    EXPECT_EQ(destroyed[0].dimension3, c.result);
    EXPECT_EQ(destroyed[0].dimension1, kFid);
    // The old web view has to be gone before the next case, because viewId() takes the newest live
    // view.
    ASSERT_TRUE(pumpUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return script->views().empty();
    }));
  }
  // No time passed: no "note_close", the destroy record still.
  host.received.clear();
  (*performance)->events.clear();
  openPanel();
  panel.reset();
  EXPECT_TRUE(events("note_close").empty());
  EXPECT_EQ(recordsOf(118).size(), 1u);
}

TEST_F(NoteViewTest, MacOSShowsAnEmptyBox) {
  // Holds until the end of the test, so the panel is both built and checked as on macOS.
  tulo::ScopedPlatformOverride mac(tulo::Platform::MacOS);
  setLoadState(LoadState::content, "doc-1");
  openPanel();
  auto* wrapper = childOf<NoteWebviewWrapper>(panel.get());
  ASSERT_NE(wrapper, nullptr);
  // The wrapper is still there but takes no room, and no web view is started behind it.
  EXPECT_EQ(wrapper->variant()->size(), QSize(0, 0));
  EXPECT_EQ(pageView(), nullptr);
  EXPECT_TRUE(script->callsOf("initialize").empty());
}

TEST_F(NoteViewTest, SliderPlacesMarksAndShowsOneCard) {
  struct Place {
    double width;
    int duration;
    int time;
    std::optional<double> left;
  };
  // At second 30 of 60 on a bar of 600 the middle is 300 and the mark starts at 297. The ends are
  // clamped: 0 stays at 0, and both 60 and 90 stop at 594. A duration of zero or less gives no
  // place.
  for (const Place& p : {Place{600, 60, 30, 297.0}, Place{600, 60, 0, 0.0},
                         Place{600, 60, 60, 594.0}, Place{600, 60, 90, 594.0},
                         Place{600, 0, 30, std::nullopt}, Place{600, -1, 30, std::nullopt}}) {
    SCOPED_TRACE(p.time);
    EXPECT_EQ(slider_layout::markLeft(p.time, p.duration, p.width), p.left);
  }
  // The offset counts from the mark: for a mark at 2, an offset of -60 starts the card at -58, the
  // bar's inset. Further right the card follows its mark.
  EXPECT_EQ(slider_layout::cardOffset(198, 2), -60.0);
  EXPECT_EQ(slider_layout::cardOffset(100, 300), -86.0);
  EXPECT_EQ(slider_layout::cardWidth(198), 272.0);
  // A very long text is cut off at 198, and cardWidth() turns that into the widest card, 272.
  EXPECT_LE(slider_layout::measureTextWidth(QString(200, QChar('w'))), 198.0);
  EXPECT_GT(slider_layout::measureTextWidth(QString("abc")), 0.0);

  // Fixed widths in place of font metrics, so the card sizes below do not depend on the fonts of
  // the machine. Texts of more than 5 characters count as 198 wide.
  slider_layout::setTextWidthMeasurer(
      [](const QString& text) { return text.size() > 5 ? 198.0 : 20.0; });
  auto* slider = new NoteTimeBlocksSlider(app.get());
  slider->setGeometry(58, 400, 600, 16);
  slider->show();
  NoteUpdateAction marks;
  marks.timeBlocks = std::make_shared<const std::vector<NoteTimeBlock>>(
      std::vector<NoteTimeBlock>{{1, "a very long text"}, {30, "b"}});
  update(marks);
  ASSERT_EQ(slider->marks().size(), 2u);
  EXPECT_EQ(slider->marks()[1]->left(), 297.0);
  // The name comes from the hash of time and text, so a mark can be found by its content.
  EXPECT_EQ(slider->marks()[1]->objectName().toStdString(),
            "note-tb-" + std::to_string(NoteTimeBlock{30, "b"}.hash()));
  // Other store changes keep the marks.
  auto* first = slider->marks()[0];
  NoteUpdateAction other;
  other.tips = "x";
  update(other);
  // The same object as before: an update without a new list of marks must not rebuild them, or a
  // card on screen would vanish.
  EXPECT_EQ(slider->marks()[0], first);

  host.received.clear();
  // Called directly in place of moving the mouse, so the card is there on return.
  first->onEnter();
  auto* card = NoteTimeBlocksSlider::currentHoverCard();
  ASSERT_NE(card, nullptr);
  ASSERT_NE(card->entry(), nullptr);
  EXPECT_EQ(card->entry()->width(), 272);
  // Near the left end the card starts at the bar's inset start.
  EXPECT_EQ(card->entry()->x(), slider->mapTo(app.get(), QPoint(0, 0)).x() - 58);
  // QRect::bottom() is the last row inside the rectangle, hence the extra 1: 84 pixels lie between
  // the card and the window's lower edge.
  EXPECT_EQ(app->height() - card->entry()->geometry().bottom() - 1, 84);
  EXPECT_TRUE(first->hovered());
  grab("note_marks");
  const auto exposures = stats("preview_note_content");
  ASSERT_EQ(exposures.size(), 1u);
  EXPECT_EQ(exposures[0].data,
            Json::parse(R"({"c": "preview", "d": "note_content", "file_id": "fid-1"})"));

  first->onLeave();
  // The card stays for 100 ms after the mark is left: at 99 ms it is still there, one more takes
  // it away.
  clock.advance(99ms);
  EXPECT_NE(NoteTimeBlocksSlider::currentHoverCard(), nullptr);
  clock.advance(1ms);
  EXPECT_EQ(NoteTimeBlocksSlider::currentHoverCard(), nullptr);
  EXPECT_FALSE(first->hovered());

  // New marks while a card shows (a new list, a resize) take the card away.
  const struct {
    const char* name;
    std::function<void()> rebuild;
  } rebuilds[] = {{"new list",
                   [&] {
                     NoteUpdateAction changed;
                     // The first mark moves from 1 to 2, so the list really differs from the old
                     // one.
                     changed.timeBlocks = std::make_shared<const std::vector<NoteTimeBlock>>(
                         std::vector<NoteTimeBlock>{{2, "a very long text"}, {30, "b"}});
                     update(changed);
                   }},
                  {"resize", [&] { slider->resize(500, 16); }}};
  for (const auto& r : rebuilds) {
    SCOPED_TRACE(r.name);
    // Fetched anew in each round, because a rebuild replaces the mark objects and `first` from
    // above must not be used any more.
    slider->marks()[0]->onEnter();
    ASSERT_NE(NoteTimeBlocksSlider::currentHoverCard(), nullptr);
    r.rebuild();
    EXPECT_EQ(NoteTimeBlocksSlider::currentHoverCard(), nullptr);
    // Goes past the 100 ms delay, to see that no timer left over from the old marks brings a card
    // back.
    clock.advance(200ms);
    EXPECT_EQ(NoteTimeBlocksSlider::currentHoverCard(), nullptr);
  }
  // The measurer applies to the whole process; without this the next test would work with the
  // fixed widths.
  slider_layout::setTextWidthMeasurer(nullptr);
  delete slider;
}

TEST_F(NoteViewTest, TheHoverCardShowsAShortNoteWhole) {
  // Measured as the card paints it: a ten-character note fits its card.
  auto* slider = new NoteTimeBlocksSlider(app.get());
  // No width function is set in this test, so the card is sized by the real font.
  slider->setGeometry(58, 400, 600, 16);
  slider->show();
  NoteUpdateAction marks;
  marks.timeBlocks = std::make_shared<const std::vector<NoteTimeBlock>>(
      std::vector<NoteTimeBlock>{{34, "hello note"}, {40, "简短的笔记内容"}});
  update(marks);
  ASSERT_EQ(slider->marks().size(), 2u);
  for (std::size_t i = 0; i < slider->marks().size(); ++i) {
    auto* mark = slider->marks()[i];
    SCOPED_TRACE(i);
    mark->onEnter();
    auto* card = NoteTimeBlocksSlider::currentHoverCard();
    ASSERT_NE(card, nullptr);
    ASSERT_NE(card->entry(), nullptr);
    auto* label = card->entry()->findChild<QLabel*>("NoteTimeBlockCard");
    ASSERT_NE(label, nullptr);
    // The card writes the time as minutes and seconds in front of the text: 34 becomes 00:34.
    const QString line = i == 0 ? QString("00:34 -  hello note")
                                : QString::fromUtf8("00:40 -  简短的笔记内容");
    EXPECT_EQ(label->text(), line);
    // Measures the line with the label's own font; a width below that would cut off the end of the
    // note.
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(line), label->contentsRect().width());
    grab(i == 0 ? "note_card_latin" : "note_card_han");
    mark->onLeave();
    // Lets the delay run out, so the next mark starts without the card of this one.
    clock.advance(100ms);
  }
  delete slider;
}

TEST_F(NoteViewTest, SliderDrawsNoMarksWithoutADuration) {
  // Set before the slider exists. The marks do arrive in the store, but without a duration there
  // is no place to put them.
  manager->player().length = 0;
  auto* slider = new NoteTimeBlocksSlider(app.get());
  slider->setGeometry(58, 400, 600, 16);
  NoteUpdateAction marks;
  marks.timeBlocks =
      std::make_shared<const std::vector<NoteTimeBlock>>(std::vector<NoteTimeBlock>{{30, "b"}});
  update(marks);
  EXPECT_TRUE(slider->marks().empty());
  // The marks appear on the first rebuild with a duration.
  manager->player().length = 60'000;
  // Changing the stubbed length is a plain assignment that nobody is told about, so the test asks
  // for the rebuild itself.
  slider->rebuild();
  EXPECT_EQ(slider->marks().size(), 1u);
  delete slider;
}

TEST_F(NoteViewTest, EntryAndBackControl) {
  auto* entry = new NoteEntry(app.get());
  entry->move(700, 10);
  entry->show();
  entry->onHover(true);
  ASSERT_NE(entry->tip(), nullptr);
  ASSERT_NE(entry->tip()->entry(), nullptr);
  // The entry starts at 10 and is 32 high, and the tip hangs 12 below it, at 54.
  EXPECT_EQ(entry->tip()->entry()->y(), 10 + 32 + 12);
  entry->onHover(false);
  clock.advance(100ms);
  // After the same 100 ms the tip has left the window, while the tip object itself remains for the
  // next hover.
  EXPECT_EQ(entry->tip()->entry(), nullptr);

  host.received.clear();
  scriptCreate({Answer::reply(Json{{"code", 0}, {"data", {{"doc_id", "d"}}}}.dump())});
  entry->onTap();
  // The tap only starts the creation, so the test waits for both the open panel and the loaded
  // note.
  ASSERT_TRUE(pumpUntil([&] { return slice().active && slice().loadState == LoadState::content; }));
  const auto clicks = stats("note_click");
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].event, "fact.click");

  auto* back = new NoteEntryBack(app.get());
  back->onTap();
  // Closing runs as a thunk as well; the window update below is checked only once the slice has
  // turned inactive.
  ASSERT_TRUE(pumpUntil([&] { return !slice().active; }));
  EXPECT_EQ((*thunks)->windowUpdates.back().subPanelState, SubPanelState::none);
  delete back;
  delete entry;
}

}  // namespace
}  // namespace vorna::note

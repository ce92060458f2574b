// ClipboardPlus under the offscreen platform: texts through the toolkit,
// image files over the "clipboard_plus" channel to the stand-in plugin or a
// recording one, in process on the manual clock.

#include "clipboard_plus/clipboard_plus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "clipboard_plus/clipboard_plus_constants.h"
#include "engine_plugins/clipboard_plugin.h"
#include "tulo/error_zone.h"
#include "tulo/event_loop.h"
#include "tulo/manual_clock.h"
#include "tulo/message_hub.h"
#include "tulo/method_channel.h"
#include "tulo/method_result.h"
#include "tulo/plugin_registrar.h"
#include "tulo/ui/binding.h"
#include "tulo/ui/method_channel.h"

namespace {

using clipboard_plus::clipboardPlus;

// The outcome of a task: its value, or the exception it ended with.
template <class T>
struct Outcome {
  // Stays false while the task is suspended, which tells a waiting task from one that ended.
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;
};

// Turns the end of a task into data, so that its exception doesn't escape into the spawned
// coroutine. The outcome is shared because this coroutine may still be waiting when the caller
// goes on.
template <class T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) {
  try {
    out->value = co_await std::move(task);
  } catch (...) {
    out->error = std::current_exception();
  }
  // Set last and on both paths, so once it is true either value or error is filled.
  out->done = true;
}

class ClipboardPlusTest : public ::testing::Test {
 protected:
  // The platform slot is static and outlasts the test, so an installed platform side is removed
  // here even when a test stops early at a failed ASSERT.
  ~ClipboardPlusTest() override { clipboard_plus::ClipboardPlusPlatform::setInstance(nullptr); }

  // Drains the posted events but doesn't advance the clock: a task that needs time to pass fails
  // the check here, and its outcome comes back unfinished.
  template <class T>
  std::shared_ptr<Outcome<T>> run(QCoro::Task<T> task) {
    auto out = std::make_shared<Outcome<T>>();
    tulo::spawn(capture(std::move(task), out));
    tulo::drainPostedEvents();
    EXPECT_TRUE(out->done) << "the task is still waiting";
    return out;
  }
  // Answers "writeImage" on the native side with `answer` and records the
  // arguments.
  void recordingPlugin(std::function<void(tulo::MethodResult&)> answer) {
    m_plugin = std::make_unique<tulo::MethodChannel>(m_hub.nativeSide(),
                                                     clipboard_plus::constants::kChannel);
    // The answer function is captured by value because the handler is called long after
    // recordingPlugin has returned. The call is recorded before it is answered.
    m_plugin->setMethodCallHandler(
        [this, answer](const tulo::MethodCall& call, std::unique_ptr<tulo::MethodResult> result) {
          m_calls.push_back(call);
          answer(*result);
        });
  }

  tulo::ManualClock m_clock;
  tulo::ScopedClock m_clockScope{m_clock};
  tulo::MessageHub m_hub;
  // Holds a pointer into m_hub, so the hub must be declared above it and is destroyed after it.
  tulo::ui::ScopedBinding m_binding{tulo::ui::Binding{&m_hub.uiModuleSide(), nullptr, nullptr}};
  std::unique_ptr<tulo::MethodChannel> m_plugin;
  std::vector<tulo::MethodCall> m_calls;
};

TEST_F(ClipboardPlusTest, WriteTextLeavesExactlyThatTextOnTheClipboard) {
  for (const QString text : {QString("多行\n文本"), QString()}) {
    // Gives the empty text something to replace; a write that skips empty texts would leave
    // "before" and fail. QString compares null and empty texts as equal, so the second case can
    // match an empty clipboard.
    QGuiApplication::clipboard()->setText("before");
    const auto out = run(clipboardPlus().writeText(text));
    ASSERT_TRUE(out->value);
    EXPECT_TRUE(*out->value);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
  }
}

TEST_F(ClipboardPlusTest, WriteImageSendsOnlyThePathAndTakesTheAnswerAsAFlag) {
  struct Case {
    tulo::EncodableValue answer;
    bool expected;
  };
  // Only the boolean true gives true: the text "true", the number 1 and the null value are answers
  // of another type and count as false, without an error.
  const Case cases[] = {{tulo::EncodableValue(true), true},
                        {tulo::EncodableValue(false), false},
                        {tulo::EncodableValue(std::string("true")), false},
                        {tulo::EncodableValue(1), false},
                        {tulo::EncodableValue(), false}};
  for (const auto& c : cases) {
    m_calls.clear();
    recordingPlugin([answer = c.answer](tulo::MethodResult& result) { result.success(answer); });
    const auto out = run(clipboardPlus().writeImage("/x/a.png"));
    ASSERT_TRUE(out->value);
    EXPECT_EQ(*out->value, c.expected);
    ASSERT_EQ(m_calls.size(), 1u);
    EXPECT_EQ(m_calls[0].method, "writeImage");
    const tulo::EncodableMap expected{{tulo::EncodableValue(std::string("imagePath")),
                                       tulo::EncodableValue(std::string("/x/a.png"))}};
    // Compares the whole map, so an additional key beside imagePath would fail as well.
    EXPECT_TRUE(m_calls[0].arguments == tulo::EncodableValue(expected));
  }
  // The empty path goes unchanged too.
  m_calls.clear();
  // The plugin of the last case is still installed and answers null, so only the arguments are
  // checked and the outcome is ignored.
  run(clipboardPlus().writeImage(""));
  ASSERT_EQ(m_calls.size(), 1u);
  const tulo::EncodableMap empty{
      {tulo::EncodableValue(std::string("imagePath")), tulo::EncodableValue(std::string())}};
  EXPECT_TRUE(m_calls[0].arguments == tulo::EncodableValue(empty));
}

// Covers two kinds of failure: an error answered by the plugin, whose code must survive the way
// back, and a channel on which nobody answers.
TEST_F(ClipboardPlusTest, FailuresReachTheCaller) {
  recordingPlugin([](tulo::MethodResult& result) { result.error("CLIP_FAIL", "no clipboard"); });
  auto out = run(clipboardPlus().writeImage("/x/a.png"));
  ASSERT_TRUE(out->error);
  try {
    std::rethrow_exception(out->error);
  } catch (const tulo::ui::PlatformException& error) {
    EXPECT_EQ(error.code(), "CLIP_FAIL");
  } catch (...) {
    ADD_FAILURE() << "not a PlatformException";
  }

  m_plugin.reset();
  // A handler is registered under the channel's name, so a temporary channel object of the same
  // name is enough to clear it.
  tulo::MethodChannel(m_hub.nativeSide(), clipboard_plus::constants::kChannel)
      .setMethodCallHandler(nullptr);
  out = run(clipboardPlus().writeImage("/x/a.png"));
  ASSERT_TRUE(out->error);
  EXPECT_THROW(std::rethrow_exception(out->error), tulo::ui::MissingPluginException);
}

// Records the paths it is given.
class RecordingPlatform final : public clipboard_plus::ClipboardPlusPlatform {
 public:
  QCoro::Task<bool> writeImage(QString path) override {
    paths.push_back(path);
    co_return true;
  }
  std::vector<QString> paths;
};

TEST_F(ClipboardPlusTest, AnInstalledPlatformSideTakesTheCalls) {
  // The test keeps its own share, so it can read the recorded paths whatever happens to the slot.
  auto platform = std::make_shared<RecordingPlatform>();
  clipboard_plus::ClipboardPlusPlatform::setInstance(platform);
  const auto out = run(clipboardPlus().writeImage("/y/b.png"));
  EXPECT_TRUE(out->value.value_or(false));
  EXPECT_THAT(platform->paths, ::testing::ElementsAre("/y/b.png"));
  EXPECT_EQ(&clipboard_plus::ClipboardPlusPlatform::instance(), platform.get());
  clipboard_plus::ClipboardPlusPlatform::setInstance(nullptr);
  // After the reset, instance() fills the empty slot again; the cast shows that it does so with
  // the channel implementation.
  EXPECT_TRUE(dynamic_cast<clipboard_plus::MethodChannelClipboardPlus*>(
      &clipboard_plus::ClipboardPlusPlatform::instance()));
}

TEST_F(ClipboardPlusTest, TheStandInPutsAReadableImageOnTheClipboard) {
  tulo::PluginRegistrar registrar(m_hub.nativeSide());
  engine_plugins::registerClipboardPlugin(registrar);
  QTemporaryDir dir;
  // Unequal sides and a single red pixel make a distorted copy visible: mirrored, the pixel at (1,
  // 2) would move to (3, 2) or (1, 1). PNG is lossless, so the pixels can be compared exactly.
  QImage image(5, 4, QImage::Format_ARGB32);
  image.fill(QColor(10, 200, 30));
  image.setPixelColor(1, 2, QColor(250, 0, 0));
  const QString path = dir.filePath("pic.png");
  ASSERT_TRUE(image.save(path));

  auto out = run(clipboardPlus().writeImage(path));
  EXPECT_TRUE(out->value.value_or(false));
  // The clipboard may return another pixel format, and images of different formats don't compare
  // as equal, so the copy is brought to the source's format first.
  const QImage copied =
      QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(copied.size(), image.size());
  EXPECT_EQ(copied, image);

  // A file that can't be read is answered with false, not with an error, and must leave the
  // earlier clipboard content in place.
  QGuiApplication::clipboard()->setText("kept");
  out = run(clipboardPlus().writeImage(dir.filePath("missing.png")));
  ASSERT_TRUE(out->value);
  EXPECT_FALSE(*out->value);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
}

}  // namespace

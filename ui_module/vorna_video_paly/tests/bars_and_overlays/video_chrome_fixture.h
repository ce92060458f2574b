#pragma once

// The video screen with its header, picture-in-picture controls and
// subtitle overlay on the scripted player's engine and the manual clock:
// the real store and window thunks, the real video manager over a stubbed
// player, the window service over a recording window manager, and a close
// service that records its calls.

#include <QApplication>
#include <QMouseEvent>

#include "recording_window_manager.h"
#include "video_screen_fixture.h"
#include "vorna_video_paly/biz/pic_in_pic/pip_control.h"
#include "vorna_video_paly/store/actions.h"
#include "vorna_video_paly/utils/app_service.h"
#include "vorna_video_paly/widgets/video_paly/video.h"
#include "vorna_video_paly/widgets/video_paly/video_parts.h"
#include "vorna_video_paly/screens/screens.h"

namespace screen_test {

class RecordingAppService final : public vorna::AppService {
 public:
  explicit RecordingAppService(Journal* journal) : m_journal(journal) {}
  QCoro::Task<> closeVideo() override {
    app_test::note(m_journal, "closeVideo");
    co_return;
  }

 private:
  Journal* m_journal;
};

class VideoChromeFixture : public VideoScreenFixture {
 protected:
  void SetUp() override {
    VideoScreenFixture::SetUp();
    vorna::ScreenFactory::setInstance(nullptr);  // the composed screens
    vorna::internal::resetRememberedPipStyle();
    vorna::internal::resetRememberedFullScreenStyle();
    vorna::Toast::setEnabled(true);
  }
  void TearDown() override {
    vorna::Toast::setEnabled(true);
    vorna::internal::resetRememberedPipStyle();
    VideoScreenFixture::TearDown();
  }

  template <class T>
  T* part(vorna::VideoSlot slot) const {
    return dynamic_cast<T*>(screen->part(slot));
  }
  // Runs a thunk through the store and lets everything it started finish.
  void dispatch(vorna::Thunk thunk) {
    auto done = start(store().dispatch(std::move(thunk)));
    app_test::FakeDesktopHost::spin();
    pump();
    EXPECT_TRUE(done->done);
  }
  template <class A>
  void dispatch(A action) {
    store().dispatch(std::move(action));
    pump();
  }
  void settle() {
    app_test::FakeDesktopHost::spin();
    pump();
    advance(std::chrono::milliseconds(0));
    pump();
  }
  static void mouse(QWidget* target, QEvent::Type type, QPoint at,
                    Qt::MouseButton button = Qt::LeftButton) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
    QMouseEvent event(type, at, target->mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
  }
  // A press and release at `at` (the centre when not given).
  void tap(QWidget* target, std::optional<QPoint> at = std::nullopt) {
    const QPoint point = at.value_or(target->rect().center());
    mouse(target, QEvent::MouseButtonPress, point);
    mouse(target, QEvent::MouseButtonRelease, point);
    settle();
  }
  bool journalHas(const std::string& entry) const {
    return journal.has(entry);
  }

  app_test::WindowManagerScope windowManager{&journal};
  app_test::Installed<RecordingAppService, &vorna::AppService::setInstance> appService{&journal};
};

}  // namespace screen_test

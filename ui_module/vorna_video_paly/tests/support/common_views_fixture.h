#pragma once

// The root view of the player window with a recording navigator observer,
// a recording store and a fake desktop application, for the shared study
// views (image viewer, feedback panel, panel timing).

#include <qcoro/qcorotask.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_cloud/fake_cloud.h"
#include "fake_desktop_host.h"
#include "player_window.h"
#include "recording_startup.h"
#include "sent_statistics.h"
#include "trelk_uploader/trelk_uploader.h"
#include "tulo/message_hub.h"
#include "tulo/ui/binding.h"
#include "tulo/ui/navigator.h"
#include "vorna_video_paly/bridge/bridge.h"
#include "vorna_video_paly/component/image_preview_helper.h"
#include "vorna_video_paly/component/toast/toast.h"
#include "vorna_video_paly/my_app.h"
#include "vorna_video_paly/utils/image_util.h"
#include "vorna_video_paly/utils/json_types.h"

namespace app_test {

// Starts the task; `done` is set when it completes.
inline QCoro::Task<> track(QCoro::Task<> task, std::shared_ptr<bool> done) {
  co_await std::move(task);
  *done = true;
}

// An answer of the local service holding a PNG of one colour.
inline fake_cloud::Answer png(QSize size, QColor colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  fake_cloud::Answer answer;
  answer.body = bytes.toStdString();
  answer.contentType = "image/png";
  return answer;
}

// Records the files written to the clipboard.
class RecordingImageClipboard final : public vorna::ImageClipboard {
 public:
  QCoro::Task<bool> writeImage(QString path) override {
    paths.push_back(path);
    co_return true;
  }
  std::vector<QString> paths;
};

// Records the proposed names and cancels.
class CancellingSaveDialog final : public vorna::SaveFileDialog {
 public:
  QCoro::Task<std::optional<QString>> saveFile(QString suggestedName) override {
    proposed.push_back(suggestedName);
    co_return std::nullopt;
  }
  std::vector<QString> proposed;
};

// Records the kind and name of every route pushed and popped.
class RecordingNavigatorObserver final : public trelk_uploader::TrelkNavigatorObserver {
 public:
  void didPush(const tulo::ui::Route& route, const tulo::ui::Route*) override {
    events.push_back("push " + describe(route));
  }
  void didPop(const tulo::ui::Route& route, const tulo::ui::Route*) override {
    events.push_back("pop " + describe(route));
  }
  static std::string describe(const tulo::ui::Route& route) {
    return route.kind() + (route.name() ? " " + *route.name() : "");
  }
  std::vector<std::string> events;
};

// A statistic the module sent: request event ("fact.event"), name, data.
using SentStat = SentStatistic;

// Owns the pieces; the test calls buildWindow() once the clock is in place.
class CommonViewsHarness {
 public:
  CommonViewsHarness() {
    vorna::Bridge::setInstance(m_bridge);
    trelk_uploader::TrelkNavigatorObserver::setSingleInstance(observer);
  }
  ~CommonViewsHarness() {
    vorna::Toast::clear();
    vorna::Toast::setContext(nullptr);
    vorna::ImagePreviewHelper::recordContext(nullptr);
    app.reset();
    trelk_uploader::TrelkNavigatorObserver::setSingleInstance(nullptr);
    vorna::Bridge::setInstance(nullptr);
  }

  // The window at the given size with the home page recorded as the video
  // screen's context.
  void buildWindow(int width, int height) {
    (void)vorna::store();
    app = openPlayerWindow(*stores.store(), {width, height}, WindowShown::afterBuild);
    vorna::Toast::setEnabled(true);
    vorna::Toast::setContext(home());
    vorna::ImagePreviewHelper::recordContext(home());
  }
  tulo::ui::Navigator& navigator() const { return *app->navigator(); }
  QWidget* home() const { return navigator().routes().front()->page(); }
  // The page of the top route when it is a dialog of type T.
  template <class T>
  T* top() const {
    return navigator().routes().size() > 1 ? dynamic_cast<T*>(navigator().topRoute()->page())
                                           : nullptr;
  }
  QImage grab() const { return app->grab().toImage(); }

  std::vector<SentStat> stats(const std::string& name = "") {
    FakeDesktopHost::spin();
    return sentStatistics(host, name);
  }

  StoreScope stores;
  ScreenFactoryScope screens;
  tulo::MessageHub hub;
  tulo::ui::ScopedBinding binding{tulo::ui::Binding{&hub.uiModuleSide(), nullptr, nullptr}};
  FakeDesktopHost host{hub.nativeSide()};
  std::shared_ptr<RecordingNavigatorObserver> observer =
      std::make_shared<RecordingNavigatorObserver>();
  std::unique_ptr<vorna::MyApp> app;

 private:
  std::shared_ptr<vorna::Bridge> m_bridge = std::make_shared<vorna::Bridge>(&hub.uiModuleSide());
};

}  // namespace app_test

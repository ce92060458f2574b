// Built-in instances of the services start-up calls (screens, root view): they keep the module
// running until the subsystems that own them install their own.
#include <QVBoxLayout>

#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/my_app.h"
#include "vorna_video_paly/screens/screens.h"
#include "vorna_video_paly/utils/instance_slot.h"

namespace vorna {
namespace {

template <class T>
using Slot = internal::InstanceSlot<T, T>;

std::unique_ptr<QWidget> placeholder(const char* name) {
  auto view = std::make_unique<QWidget>();
  view->setObjectName(name);
  return view;
}

}  // namespace

std::unique_ptr<QWidget> ScreenFactory::createVideo() {
  return placeholder("Video");
}
std::unique_ptr<QWidget> ScreenFactory::createAudioPlayer() {
  return placeholder("AudioPlayer");
}

ScreenFactory& ScreenFactory::instance() {
  return Slot<ScreenFactory>::get();
}
void ScreenFactory::setInstance(std::shared_ptr<ScreenFactory> factory) {
  Slot<ScreenFactory>::set(std::move(factory));
}

MyApp::MyApp(Store& store) : m_store(store) {
  setObjectName("MyApp");
}

void MyApp::build() {
  auto& screens = ScreenFactory::instance();
  std::unique_ptr<QWidget> screen =
      desktopChannel().isAudio() ? screens.createAudioPlayer() : screens.createVideo();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(screen.release());
}

std::unique_ptr<RootView> RootViewFactory::create(Store& store) {
  return std::make_unique<MyApp>(store);
}

RootViewFactory& RootViewFactory::instance() {
  return Slot<RootViewFactory>::get();
}
void RootViewFactory::setInstance(std::shared_ptr<RootViewFactory> factory) {
  Slot<RootViewFactory>::set(std::move(factory));
}

}  // namespace vorna

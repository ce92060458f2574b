#pragma once

#include <QWidget>
#include <memory>

namespace vorna {

class Store;

// The application's root view. Its content is built by build(), which the
// application runner calls once the view has been put in the window.
class RootView : public QWidget {
 public:
  using QWidget::QWidget;
  virtual void build() = 0;
};

// The built-in root view: shows the audio screen when the desktop channel is
// in audio mode and the video screen otherwise.
class MyApp : public RootView {
 public:
  explicit MyApp(Store& store);
  void build() override;

 private:
  Store& m_store;
};

// Makes the root view with the store. The built-in factory makes MyApp. UI
// event loop only.
class RootViewFactory {
 public:
  virtual ~RootViewFactory() = default;

  virtual std::unique_ptr<RootView> create(Store& store);

  static RootViewFactory& instance();
  // nullptr restores the built-in factory.
  static void setInstance(std::shared_ptr<RootViewFactory> factory);
};

}  // namespace vorna

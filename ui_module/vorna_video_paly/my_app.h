#pragma once

#include <QWidget>
#include <memory>

#include "vorna_video_paly/component/overlay_host.h"

namespace tulo::ui {
class Navigator;
}

namespace vorna {

class Store;

// The application's root view. Its content is built by build(), which the
// application runner calls once the view has been put in the window.
class RootView : public QWidget {
 public:
  using QWidget::QWidget;
  virtual void build() = 0;
};

// The layer above the navigator's pages that holds the toasts and pop-overs
// of the whole window. It takes pointer input only where a child lies.
class RootOverlay : public QWidget {
 public:
  explicit RootOverlay(QWidget* parent);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updateMask();
};

// Calls the idle tracker's setHoverOff as the pointer enters (false) and
// leaves (true) the window's video screen.
class IdleHoverRegion : public QWidget {
 public:
  IdleHoverRegion(QWidget* child, QWidget* parent = nullptr);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* m_child;
};

// The built-in root view: provides the store, and shows inside the
// navigator the audio screen when the desktop channel is in audio mode and
// the video screen (in the idle hover region) otherwise, with the root
// overlay above.
class MyApp : public RootView, public OverlayHost {
 public:
  explicit MyApp(Store& store);
  void build() override;

  Store& store() const { return m_store; }
  tulo::ui::Navigator* navigator() const { return m_navigator; }
  RootOverlay* overlay() const override { return m_overlay; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  Store& m_store;
  tulo::ui::Navigator* m_navigator = nullptr;
  RootOverlay* m_overlay = nullptr;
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

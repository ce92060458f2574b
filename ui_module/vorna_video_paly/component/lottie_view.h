#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <memory>

#include "tulo/clock.h"

namespace rlottie {
class Animation;
}

namespace vorna {

// A packaged vector animation drawn at a fixed size and tinted with one
// colour. It moves only while running (on the engine clock); stopped, it
// shows its first frame. UI event loop only.
class LottieView : public QWidget {
 public:
  LottieView(const QString& resource, int size, QColor tint, QWidget* parent = nullptr);
  ~LottieView() override;

  void setRunning(bool running);
  bool running() const { return m_running; }
  void setTint(QColor tint);
  QColor tint() const { return m_tint; }
  bool loaded() const { return m_animation != nullptr; }
  // The frame shown now.
  QImage frame() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int m_size;
  QColor m_tint;
  bool m_running = false;
  std::unique_ptr<rlottie::Animation> m_animation;
  tulo::Clock::TimePoint m_start{};
  tulo::Timer m_tick;
};

}  // namespace vorna

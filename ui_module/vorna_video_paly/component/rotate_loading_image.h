#pragma once

#include <QString>
#include <QWidget>
#include <memory>

namespace vorna {

class EngineAnimation;

// A packaged picture turning clockwise around its centre, one full turn per
// `duration` ms on the engine clock, while shown. It draws the picture
// centred at the size it is given; hiding or removing it stops the turn.
// UI event loop only.
class RotateLoadingImage : public QWidget {
 public:
  RotateLoadingImage(QString image, int duration, QWidget* parent = nullptr);
  ~RotateLoadingImage() override;

  const QString& image() const { return m_image; }
  int duration() const { return m_duration; }
  // The turn drawn now, 0 ≤ turn < 1.
  double turn() const;
  bool isAnimating() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QString m_image;
  int m_duration;
  std::unique_ptr<EngineAnimation> m_animation;
};

}  // namespace vorna

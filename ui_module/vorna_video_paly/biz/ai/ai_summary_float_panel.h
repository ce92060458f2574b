#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "vorna_video_paly/component/tap_button.h"

namespace vorna {

class ImageWidget;

// What a button of the AI tab's float panel asks for.
enum class DocFloatEvent { backTop, backPlay };

// A 32 × 32 round button with a 12 × 12 icon that floats over the AI tab's
// result. While the pointer is over it, its label shows in a small bubble
// 25 px above it, centred on it and as wide as the label at 12 px medium
// weight. The bubble is a child of `bubbleLayer` (the AI page), so the
// button's own bounds never clip it; without a layer it goes into the
// button's window. A click runs `action`, hovered or not. UI event loop only.
class AiSummaryFloatButton : public TapButton {
 public:
  static constexpr int kSize = 32;
  static constexpr int kIconSize = 12;
  static constexpr int kBubbleHeight = 18;
  static constexpr int kBubbleRise = 25;
  static constexpr double kLabelSize = 12;
  static constexpr int kLabelWeight = 500;

  AiSummaryFloatButton(std::function<void()> action, QString icon, QString label,
                       QWidget* bubbleLayer = nullptr, QWidget* parent = nullptr);
  ~AiSummaryFloatButton() override;

  QString label() const { return m_label; }
  bool hovered() const { return m_hovered; }
  // The bubble while it shows, else null.
  QWidget* bubble() const;
  // Where the bubble stands, in this button's coordinates.
  QRect bubbleRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void setHovered(bool hovered);
  void placeBubble();

  QString m_label;
  QPointer<QWidget> m_bubbleLayer;
  QPointer<QWidget> m_bubble;
  ImageWidget* m_icon;
  // Over it and shown: a hidden button has no bubble.
  bool m_hovered = false;
};

// "回到顶部" and "返回播放位置" side by side, 8 px apart; each click tells
// `onEvent` its event. Their bubbles go into `bubbleLayer`.
class AiSummaryFloatPanel : public QWidget {
 public:
  static constexpr int kGap = 8;

  AiSummaryFloatPanel(std::function<void(DocFloatEvent)> onEvent, QWidget* bubbleLayer = nullptr,
                      QWidget* parent = nullptr);

  AiSummaryFloatButton* backTopButton() const { return m_backTop; }
  AiSummaryFloatButton* backPlayButton() const { return m_backPlay; }

 private:
  AiSummaryFloatButton* m_backTop;
  AiSummaryFloatButton* m_backPlay;
};

}  // namespace vorna

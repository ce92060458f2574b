#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "tulo/clock.h"
#include "vorna_video_paly/biz/ai/ai_summary_model.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/tap_button.h"

namespace vorna {

class EngineAnimation;

// The small views the AI tab's sections share. UI event loop only.
namespace ai_views {
inline const QString kAssets = ":/vorna_video_paly/assets/images/video_player/";
inline constexpr QColor kSectionBackground = look::kPanelSection;
inline constexpr QColor kPinnedHeader = look::kPanelPinned;
inline constexpr int kSectionWidth = 354;
inline constexpr int kSectionInset = 16;
inline constexpr int kContentWidth = kSectionWidth - 2 * kSectionInset;  // 322
}  // namespace ai_views

// A small light text label that brightens while hovered and runs `onTap`
// on a click.
class AiTextButton : public TapButton {
 public:
  AiTextButton(QString text, std::function<void()> onTap, QWidget* parent = nullptr);

  QString text() const { return m_text; }
  void setText(QString text);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_text;
};

// Puts its child on a surface that draws a hover highlight behind it; the
// highlight fades in and out over 200 ms on the engine clock.
class AiDocHoverWrapper : public QWidget {
 public:
  static constexpr std::chrono::milliseconds kAnimation{200};

  explicit AiDocHoverWrapper(QWidget* child, QWidget* parent = nullptr);
  ~AiDocHoverWrapper() override;

  QWidget* child() const { return m_child; }
  double highlight() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* m_child;
  std::unique_ptr<EngineAnimation> m_animation;
};

// "展开" with the arrow, or "收起" with the arrow turned half a turn. A tap
// flips its own flag and reports the new one. Its background fades in from
// the left so that it covers the end of a collapsed text.
class AiExpandBtn : public TapButton {
 public:
  static constexpr int kWidth = 64;
  static constexpr int kHeight = 20;

  explicit AiExpandBtn(std::function<void(bool)> onTap, QWidget* parent = nullptr);

  bool expanded() const { return m_expanded; }
  QString label() const;
  QSize sizeHint() const override { return {kWidth, kHeight}; }
  void tap();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static constexpr int kArrow = 12;

  std::function<void(bool)> m_onTap;
  bool m_expanded = false;
  QImage m_arrow;
};

// The loading view of a section: a 314 px wide box of the given height with
// the loading icon turning once every 2000 ms beside the text.
class AiSectionLoading : public QWidget {
 public:
  static constexpr int kWidth = 314;
  static constexpr std::chrono::milliseconds kTurn{2000};

  AiSectionLoading(QString text, double height, QColor color = ai_views::kSectionBackground,
                   QWidget* parent = nullptr);
  ~AiSectionLoading() override;

  QString text() const { return m_text; }
  // Turns made so far (fractions while turning); 0 until the first frame.
  double turns() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QString m_text;
  QColor m_color;
  QImage m_icon;
  std::optional<tulo::Clock::TimePoint> m_started;
  std::unique_ptr<EngineAnimation> m_animation;
};

// The failed or not-supported view of a section: the tip icon and the text
// centred in a box of the given height with 14 px above and below, and the
// link "立即重试" when `showRetry` is set, which retries `task`.
class AiSectionBadCase : public QWidget {
 public:
  static constexpr int kMargin = 14;

  AiSectionBadCase(QString text, double height, bool showRetry, std::shared_ptr<ai::AITask> task,
                   QWidget* parent = nullptr);

  QString text() const { return m_text; }
  // The retry link; null when hidden.
  AiTextButton* retryLink() const { return m_retry; }
  void retry();

 private:
  QString m_text;
  std::shared_ptr<ai::AITask> m_task;
  AiTextButton* m_retry = nullptr;
};

// A 46 px row of a section's icon and title.
class UIVideoAITaskTitleBar : public QWidget {
 public:
  static constexpr int kHeight = 46;

  UIVideoAITaskTitleBar(QString icon, QString title, QWidget* parent = nullptr);

  QString title() const { return m_title; }
  QSize sizeHint() const override;

 private:
  QString m_title;
};

// The AI tab's disclaimer: the tip icon and the wrapping notice text.
class VideoAITips : public QWidget {
 public:
  explicit VideoAITips(QWidget* parent = nullptr);
};

}  // namespace vorna

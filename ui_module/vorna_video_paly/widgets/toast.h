#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>

#include "tulo/clock.h"

namespace vorna {

// The fixed "获取播放地址失败" message of the video screen: drawn centred in a
// dark rounded box while shown, nothing otherwise. The screen places it so
// that it never takes pointer events. It registers itself with `vnToast()`
// when created. UI event loop only.
class VnToastWidget : public QWidget {
 public:
  explicit VnToastWidget(QWidget* parent = nullptr);
  ~VnToastWidget() override;

  // Shows `text` for `duration`, replacing what is shown.
  void toastShowTextStyle(std::chrono::milliseconds duration, const QString& text);
  bool shown() const { return m_shown; }
  const QString& text() const { return m_text; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void _hide();

  bool m_shown = false;
  QString m_text;
  tulo::Timer m_hideTimer;
};

// Shows the fixed message in the view that registered last, through the
// module-wide debounce. UI event loop only.
class VnToastController {
 public:
  static constexpr std::chrono::milliseconds kShowFor{3000};
  static inline const QString kText = QStringLiteral("获取播放地址失败");

  void show();
  VnToastWidget* widget() const { return m_widget; }
  void registerWidget(VnToastWidget* widget) { m_widget = widget; }

 private:
  QPointer<VnToastWidget> m_widget;
};

VnToastController& vnToast();

}  // namespace vorna

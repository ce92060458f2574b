#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>

#include "tulo/clock.h"

namespace vorna {

// Shows a tooltip for a view once the pointer has rested on it for `delay`
// (on the engine clock), `offset` below the pointer; hides it when the
// pointer leaves. UI event loop only.
class DelayedTooltip : public QObject {
 public:
  DelayedTooltip(QWidget* target, QString text, std::chrono::milliseconds delay, int offset);

  void setText(QString text) { m_text = std::move(text); }
  const QString& text() const { return m_text; }
  bool isPending() const { return m_timer.isActive(); }
  // Whether this tooltip is the one on screen.
  bool isShown() const { return m_shown; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void show();

  QPointer<QWidget> m_target;
  QString m_text;
  std::chrono::milliseconds m_delay;
  int m_offset;
  QPoint m_pointer;
  bool m_shown = false;
  tulo::Timer m_timer;
};

}  // namespace vorna

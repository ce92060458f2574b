#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "vorna_video_paly/component/tap_button.h"

namespace vorna::internal {

// The tab bar of the chapter block: two labels with a thin separator; the
// selected one bright with a short bar below it, the other dimmed. UI event
// loop only.
class AiSectionSummaryTab : public QWidget {
 public:
  explicit AiSectionSummaryTab(std::function<void(const QString&)> onTap);

  QWidget* tab(const QString& label) const;
  void setSelected(const QString& label);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<QWidget*> m_tabs;
  QString m_selected;
};

// "展开" with the arrow, or "收起" with the arrow turned half a turn; the
// label brightens while hovered. UI event loop only.
class SectionFoldEntry : public TapButton {
 public:
  explicit SectionFoldEntry(std::function<void()> onTap);

  void setFold(bool fold);
  QString label() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage m_arrow;
  bool m_fold = true;
};

}  // namespace vorna::internal

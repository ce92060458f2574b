#pragma once

#include <QString>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vorna_video_paly/biz/series/series_page_state.h"
#include "vorna_video_paly/component/tap_button.h"

namespace vorna {

class EngineAnimation;
class ExposureWidget;
class GlobalKey;
class VisibilityDetector;

namespace internal {

class TextLine;

// The series header's open-location button: the folder icon and
// "打开文件位置" in a small rounded box. UI event loop only.
class OpenLocationButton : public TapButton {
 public:
  explicit OpenLocationButton(QWidget* parent);
  // The width of its text.
  static double textWidth();

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The tab-list entry of the list header: its label "全部" or "收起" (a
// child the header gives it) and the fold arrow, turned half a turn while
// the tab pop-up is closed. UI event loop only.
class TablistEntry : public TapButton {
 public:
  explicit TablistEntry(QWidget* parent);
  void setClosed(bool closed);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool m_closed = true;
};

// The guide bubble over the list header's right end; it fades in and out
// over 1000 ms on the engine clock. UI event loop only.
class GuideBubble : public QWidget {
 public:
  explicit GuideBubble(QWidget* parent);
  ~GuideBubble() override;

  void setShown(bool shown);
  double opacity() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::unique_ptr<EngineAnimation> m_fade;
};

// The series header: the series name, the update date with the number of
// videos, and the open-location button, on an opaque background. UI event
// loop only.
class BaseSeriesInfo : public QWidget {
 public:
  explicit BaseSeriesInfo(std::function<void()> onOpen, QWidget* parent = nullptr);

  void setSeries(const SeriesInfo& series, std::size_t count);
  double extent() const;
  const std::string& name() const { return m_name; }
  QString detail() const;
  QWidget* openButton() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void relayout();

  std::string m_name;
  double m_nameHeight = 0;
  TextLine* m_detail;
  OpenLocationButton* m_open;
};

// The list header: the title, and with tabs the selected tab's path and the
// tab-list entry, with the guide bubble over its right end. UI event loop
// only.
class SeriesListHeader : public QWidget {
 public:
  SeriesListHeader(GlobalKey& entryKey, std::function<void()> onEntry,
                   std::function<void(double)> onEntryVisible, QWidget* parent = nullptr);

  void setState(const std::optional<SeriesInfo>& series, bool hasTabs,
                const std::shared_ptr<CloudVideoSeriesTab>& selectTab);
  void setClosed(bool closed);
  void setBubble(bool shown);
  double bubbleOpacity() const;
  double extent() const;
  QWidget* entry() const;
  QWidget* bubble() const { return m_bubble; }
  QString title() const;
  QString tabLabel() const;
  QString entryLabel() const;
  void checkVisibility();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void relayout();

  bool m_hasTabs = false;
  TextLine* m_title;
  TextLine* m_tab;
  TablistEntry* m_entry;
  TextLine* m_entryText;
  ExposureWidget* m_exposure;
  VisibilityDetector* m_visibility;
  GuideBubble* m_bubble;
};

}  // namespace internal
}  // namespace vorna

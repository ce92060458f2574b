#pragma once

#include <QString>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vorna_video_paly/biz/series/series_page_state.h"

namespace vorna {

class EngineAnimation;
class ExposureWidget;
class GlobalKey;
class VisibilityDetector;

namespace internal {

class Tappable;
class TextLine;

// The series header: the series name, the update date with the number of
// videos, and the open-location button, on an opaque background. UI event
// loop only.
class SeriesInfoHeader : public QWidget {
 public:
  explicit SeriesInfoHeader(std::function<void()> onOpen, QWidget* parent = nullptr);

  void setSeries(const SeriesInfo& series, std::size_t count);
  double extent() const;
  const std::string& name() const { return m_name; }
  QString detail() const;
  QWidget* openButton() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void relayout();

  std::string m_name;
  double m_nameHeight = 0;
  TextLine* m_detail;
  Tappable* m_open;
};

// The list header: the title, and with tabs the selected tab's path and the
// tab-list entry, with the guide bubble over its right end. UI event loop
// only.
class SeriesListHeader : public QWidget {
 public:
  SeriesListHeader(GlobalKey& entryKey, std::function<void()> onEntry,
                   std::function<void(double)> onEntryVisible, QWidget* parent = nullptr);
  ~SeriesListHeader() override;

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
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void relayout();

  bool m_hasTabs = false;
  bool m_closed = true;
  TextLine* m_title;
  TextLine* m_tab;
  Tappable* m_entry;
  TextLine* m_entryText;
  ExposureWidget* m_exposure;
  VisibilityDetector* m_visibility;
  QWidget* m_bubble;
  std::unique_ptr<EngineAnimation> m_bubbleFade;
};

}  // namespace internal
}  // namespace vorna

#pragma once

#include <QAbstractScrollArea>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vorna_video_paly/biz/series/series_layout.h"

namespace vorna {

class EngineAnimation;

// One section of the series list: how it scrolls, and how its view is made.
// A section's view exists only while the section lies within the visible part
// of the list or the cache extent beyond it.
struct ListSection {
  series_layout::Section layout;
  std::function<QWidget*(QWidget* parent)> build;
  // The view belongs to the caller (a header that outlives list changes):
  // the list hides it when it goes out of reach instead of deleting it.
  bool kept = false;
};

// The scroll view of the series panel: a column of sections (headers, rows)
// placed by the list layout rules at the scroll offset. Earlier sections are
// drawn over later ones. The wheel and mouse drags scroll it (drags overshoot
// at the ends when `overshoot` is set); jumps and animations of its own run
// on the engine clock. UI event loop only.
class SeriesListView : public QAbstractScrollArea {
 public:
  explicit SeriesListView(bool overshoot, QWidget* parent = nullptr);
  ~SeriesListView() override;

  // Replaces the sections; the offset is kept (within the new extent) and the
  // views of the old sections are dropped.
  void setSections(std::vector<ListSection> sections);
  std::size_t sectionCount() const { return m_sections.size(); }
  // The view of a section, while it is built.
  QWidget* builtWidget(std::size_t index) const;
  std::vector<series_layout::Placement> placements() const;

  double offset() const { return m_offset; }
  double maxScrollExtent() const;
  double viewportHeight() const;
  // The list is laid out in a viewport, so its offset means something.
  bool hasPosition() const;
  void jumpTo(double offset);
  // Moves to `offset` over `duration` (eased), on the engine clock.
  void animateTo(double offset, std::chrono::milliseconds duration);
  bool isAnimating() const;
  // The offset that shows section `index` at `alignment` (0 top, 0.5 middle,
  // 1 bottom) of the viewport, within the scroll range.
  double offsetToReveal(std::size_t index, double alignment) const;
  // Whether drags overshoot the ends.
  bool overshoots() const { return m_overshoot; }

  // Called after every change of the offset.
  std::function<void()> onScroll;
  // Called when the user scrolls by hand (wheel or drag).
  std::function<void()> onUserScroll;
  // Called after every layout pass.
  std::function<void()> onLayout;

 protected:
  void scrollContentsBy(int dx, int dy) override;
  void resizeEvent(QResizeEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void setOffset(double offset, bool byUser);
  void drop(std::size_t index);
  void updateRange();
  void relayout();
  double sectionStart(std::size_t index) const;

  bool m_overshoot;
  std::vector<ListSection> m_sections;
  std::vector<QPointer<QWidget>> m_built;
  double m_offset = 0;
  std::optional<double> m_pendingOffset;
  bool m_settingBar = false;
  std::unique_ptr<EngineAnimation> m_animation;
};

}  // namespace vorna

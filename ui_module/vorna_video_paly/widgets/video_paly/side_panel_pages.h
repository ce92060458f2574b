#pragma once

#include <QWidget>
#include <memory>
#include <span>

namespace vorna {

// The pages and controls that the side-panel features put into the side
// panel: the series list, the AI summary, the courseware, the note entry of
// the tab row and the note panel of the sub-panel. The side panel builds each
// page once per panel and keeps it while the panel exists, hidden while
// another tab shows. The built-in parts are the features' own, from the
// table of side-panel parts that the composition root fills; tests put their
// own parts in with setInstance.
// UI event loop only.
class SidePanelPages {
 public:
  virtual ~SidePanelPages() = default;

  // The page of the series tab.
  virtual std::unique_ptr<QWidget> seriesPanel();
  // The page of the AI summary tab.
  virtual std::unique_ptr<QWidget> aiSummaryPage();
  // The page of the courseware tab.
  virtual std::unique_ptr<QWidget> coursewarePanel();
  // The note entry at the right end of the tab row.
  virtual std::unique_ptr<QWidget> noteEntry();
  // The note panel, the whole sub-panel.
  virtual std::unique_ptr<QWidget> notePanel();

  static SidePanelPages& instance();
  // nullptr restores the built-in parts.
  static void setInstance(std::shared_ptr<SidePanelPages> pages);
};

// The side panel's parts, one entry of the table each.
enum class SidePanelPart { seriesPanel, aiSummaryPage, coursewarePanel, noteEntry, notePanel };

namespace internal {
// An empty part: it draws nothing and takes no pointer input.
std::unique_ptr<QWidget> emptySidePanelPart(const char* name);

struct SidePanelPartEntry {
  SidePanelPart part;
  // The feature's part.
  std::unique_ptr<QWidget> (*build)();
};
}  // namespace internal

// Fills the table of the built-in side-panel parts (the composition root,
// which knows the features, does). A part without an entry is an empty slot:
// the side panel gets no page for it.
void installSidePanelParts(std::span<const internal::SidePanelPartEntry> parts);

}  // namespace vorna

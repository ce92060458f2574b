#pragma once

#include <QWidget>
#include <vector>

#include "vorna_video_paly/biz/ai/ai_summary_model.h"
#include "vorna_video_paly/store/app_state.h"
#include "vorna_video_paly/store/state_container.h"

namespace vorna {

class Popover;

// The export menu's view model: the formats in row order. Any two are equal,
// so store changes never rebuild the menu.
struct DocPanelViewModel {
  std::vector<ai::DocPanelExportOption> exportOptions;

  // The model made from the store (pdf, docx, srt, txt).
  static DocPanelViewModel fromStore(const AppState& state);
  bool operator==(const DocPanelViewModel&) const { return true; }
};

// The export menu: one 128 × 36 row per format, "导出" followed by the
// format's name, in a 136 px wide box. A row asks for the export and reports
// the click. UI event loop only.
class AiDocExportPanel : public QWidget {
 public:
  static constexpr int kWidth = 136;
  static constexpr int kRowWidth = 128;
  static constexpr int kRowHeight = 36;

  explicit AiDocExportPanel(QWidget* parent = nullptr);

  QSize sizeHint() const override { return size(); }
  // The row views, top to bottom.
  const std::vector<QWidget*>& rows() const { return m_rows; }
  static QString rowText(const ai::DocPanelExportOption& option);
  static void onRowClick(const ai::DocPanelExportOption& option);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void buildExportPanel(const DocPanelViewModel& model);

  std::vector<QWidget*> m_rows;
  StateContainer<AppState>::Subscription m_subscription;
};

namespace internal {

// "导出文稿" on a light background that brightens while hovered.
class ExportButton : public QWidget {
 public:
  explicit ExportButton(QWidget* parent = nullptr);

  bool hovered() const { return m_hovered; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  bool m_hovered = false;
};

}  // namespace internal

// The export entry of the full-text header: the button with the menu in a
// popover that opens while the pointer rests on the button or the menu and
// closes 200 ms after it left both. Built closed.
Popover* buildDocExportEntry(QWidget* parent = nullptr);

}  // namespace vorna

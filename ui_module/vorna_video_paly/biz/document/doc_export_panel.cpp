/*
 * Builds the export entry of the transcript: a small button whose popover holds a menu with one
 * row per file format. buildDocExportEntry joins button and menu, and the menu creates its rows
 * from a view model with a fixed list of formats. A tap on a row goes through a static handler
 * that dispatches the export to the store and then reports the click, so neither step needs the
 * menu object. Sizes and positions are fixed pixel values that depend on each other, notably the
 * popover offset and the number of rows.
 */
#include "vorna_video_paly/biz/document/doc_export_panel.h"

#include <QPainter>

#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/ai/ai_summary_actions.h"
#include "vorna_video_paly/biz/ai/ai_summary_stat.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/popover/popover.h"
#include "vorna_video_paly/component/tap_button.h"
#include "vorna_video_paly/stat/stat.h"
#include "vorna_video_paly/store/effects/manager/video_manager_queries.h"
#include "vorna_video_paly/store/store.h"

namespace vorna {
namespace {

using ai::DocPanelExportOption;
using ai::ExportType;

constexpr char kExportPrefix[] = "导出";
constexpr char kExportButton[] = "导出文稿";
constexpr char kExportFormat[] = "export_format";
// Applied on both sides, which ties it to the widths in the header: 4 + 128 + 4 = 136.
constexpr int kPanelPadding = 4;
// The menu hangs from the button: flush right, its bottom 160 px below the
// button's bottom, so the 152 px menu starts 8 px under the button.
constexpr double kPopRight = 0;
// Holds for four rows only. A fifth would make the menu 5 * 36 + 8 = 188 px tall, and this would
// have to become -196 to keep the 8 px gap.
constexpr double kPopBottom = -160;

// One row of the menu with its hover highlight.
class ExportRow : public TapButton {
 public:
  // The option is taken by value and captured by value, so a tap still works after the model that
  // the row was built from is gone.
  ExportRow(DocPanelExportOption option, QWidget* parent)
      : TapButton([option] { AiDocExportPanel::onRowClick(option); }, parent) {
    // The object name doubles as the visible label: paintEvent draws objectName(), so renaming the
    // widget changes what the user reads.
    setObjectName(AiDocExportPanel::rowText(option));
    setShownText(objectName());
    resize(AiDocExportPanel::kRowWidth, AiDocExportPanel::kRowHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovered()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(look::kVeilLine);
      painter.drawRoundedRect(rect(), 6, 6);
    }
    painter.setPen(look::kTextBody);
    painter.setFont(look::font(13));
    painter.drawText(rect().adjusted(12, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, objectName());
  }
};

}  // namespace

// The state is ignored because the formats are fixed. Their order in this list becomes the order
// of the rows.
DocPanelViewModel DocPanelViewModel::fromStore(const AppState&) {
  return {{{ExportType::pdf}, {ExportType::docx}, {ExportType::srt}, {ExportType::txt}}};
}

AiDocExportPanel::AiDocExportPanel(QWidget* parent) : QWidget(parent) {
  // The callback captures this, so the subscription is kept as a member and must not outlive the
  // panel.
  m_subscription = store().container().connect<DocPanelViewModel>(
      DocPanelViewModel::fromStore,
      [this](const DocPanelViewModel& model) { buildExportPanel(model); });
  // The first rows are made here directly, because models compare equal whatever the store holds.
  buildExportPanel(DocPanelViewModel::fromStore(store().state()));
}

QString AiDocExportPanel::rowText(const DocPanelExportOption& option) {
  return QString::fromUtf8(kExportPrefix) + QString::fromStdString(option.showName());
}

void AiDocExportPanel::onRowClick(const DocPanelExportOption& option) {
  // The outcome of the export is not looked at here, so the report below counts clicks rather than
  // finished exports.
  tulo::spawn(store().dispatch(ai::ExportDocAction(option)));
  JsonMap args = videoQueries().statBizArgs();
  args[kExportFormat] = option.statName();
  videoStat().report(ai::AISummaryStat::clickAsrExport, std::move(args));
}

void AiDocExportPanel::buildExportPanel(const DocPanelViewModel& model) {
  // Deleting a child widget also takes it out of its parent, but m_rows would keep the dangling
  // pointers, hence the clear that follows.
  for (QWidget* row : m_rows) delete row;
  m_rows.clear();
  const int count = static_cast<int>(model.exportOptions.size());
  // Four rows give 36 * 4 + 2 * 4 = 152 px. An empty model would leave just the 8 px of padding.
  setFixedSize(kWidth, kRowHeight * count + 2 * kPanelPadding);
  for (int i = 0; i < count; ++i) {
    auto* row = new ExportRow(model.exportOptions[i], this);
    row->move(kPanelPadding, kPanelPadding + i * kRowHeight);
    // Qt keeps a child hidden when it is added to a parent that is already visible, so a rebuild
    // needs the explicit show.
    row->show();
    m_rows.push_back(row);
  }
}

void AiDocExportPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(look::kCardExport);
  painter.drawRoundedRect(rect(), 8, 8);
}

namespace internal {

ExportButton::ExportButton(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::PointingHandCursor);
  // The font has to be set before the size is fixed, because sizeHint measures the label with
  // font().
  setFont(look::font(12));
  setFixedSize(sizeHint());
}

QSize ExportButton::sizeHint() const {
  const QFontMetrics metrics(font());
  // The 16 extra pixels leave 8 px on either side of the centred label.
  return {metrics.horizontalAdvance(QString::fromUtf8(kExportButton)) + 16, 22};
}

void ExportButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(m_hovered ? look::kVeilButtonHover : look::kVeilLine);
  painter.drawRoundedRect(rect(), 4, 4);
  painter.setPen(m_hovered ? look::kTextStrong : look::kTextSecondary);
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, QString::fromUtf8(kExportButton));
}

void ExportButton::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  m_hovered = true;
  update();
}

void ExportButton::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  m_hovered = false;
  update();
}

}  // namespace internal

Popover* buildDocExportEntry(QWidget* parent) {
  Popover::Config config;
  config.trigger = new internal::ExportButton;
  config.content = new AiDocExportPanel;
  config.right = kPopRight;
  config.bottom = kPopBottom;
  config.show = false;
  config.alignment = Qt::AlignBottom | Qt::AlignHCenter;
  auto* popover = new Popover(std::move(config), parent);
  // Pins the size the popover took on construction, so a surrounding layout can neither stretch
  // nor squeeze the entry.
  popover->setFixedSize(popover->size());
  return popover;
}

}  // namespace vorna

/*
 * Builds and paints the controls around the courseware slides and hands their taps to callbacks
 * given to the constructors. The header, footer and toolbox make their buttons once, in the
 * constructor, so a change of flags or options needs a new widget. An export runs from
 * CoursewareHeader through ExportEntry, which on hover builds an ExportMenu with one row per
 * option, and a tapped row passes its own option to the export action. A hide timer shared by the
 * enter and leave handlers decides when that menu closes. Footer and EditToolbox keep no button
 * pointers and find their buttons again among their Qt children.
 */
#include "vorna_video_paly/biz/courseware/courseware_controls.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "vorna_video_paly/biz/courseware/courseware_view_keys.h"
#include "vorna_video_paly/component/image_edit_tool_item.h"
#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/popover/pop_menu.h"

namespace vorna::course {
namespace {

namespace vk = view_keys;

const QColor kText = look::kTextOption;
const QColor kCard = look::kCardCourse;
const QColor kHover = look::kVeilLine;

// An icon and a text that run an action when clicked.
class HeaderEntry : public TapButton {
 public:
  // With zero margins the entry is as wide as its 16 px icon, the 4 px gap and the label together.
  HeaderEntry(const QString& icon, const QString& text, std::function<void()> onTap,
              QWidget* parent)
      : TapButton(std::move(onTap), parent) {
    setObjectName("CoursewareHeaderEntry");
    setShownText(text);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new ImageWidget(16, 16, icon, kText, this));
    row->addWidget(courseLabel(text, 12, kText, this));
  }
};

// A 1 px line in the header's or the toolbox's colour.
class Divider : public QWidget {
 public:
  Divider(int width, int height, QWidget* parent) : QWidget(parent) { setFixedSize(width, height); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), look::kVeilPressed); }
};

// Takes the icon before the tip, while ImageEditToolItem takes the tip first. Mind the order when
// editing, as both are strings.
QWidget* makeToolButton(const QString& icon, const QString& tip, std::function<void()> onTap,
                        QWidget* parent) {
  return new ImageEditToolItem(tip, icon, std::move(onTap), parent);
}

}  // namespace

// The label belongs to `parent`; with a null parent the caller must delete it.
QLabel* courseLabel(const QString& text, int pixelSize, const QColor& ink, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(look::font(pixelSize));
  label->setStyleSheet(look::textStyle(ink));
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// Export menu.

ExportOptionRow::ExportOptionRow(ExportAction onExport, CourseExportOption option, QWidget* parent)
    : TapButton({}, parent), m_option(option) {
  // The base starts with an empty action because this one needs the row's option. The lambda holds
  // its own copies of callback and option, so it does not depend on the menu's constructor
  // arguments staying alive.
  setOnTap([onExport = std::move(onExport), option] {
    // Calling an empty std::function throws, so a row without an export action does nothing when
    // tapped.
    if (onExport) onExport(option);
  });
  setObjectName("ExportOptionRow");
  setFixedSize(kWidth, kHeight);
  setShownText(QString(vk::kExportPrefix) + QString::fromStdString(option.showName()));
}

void ExportOptionRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (hovered()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(kHover);
    painter.drawRoundedRect(rect(), 6, 6);
  }
  painter.setFont(look::font(13));
  painter.setPen(kText);
  // Only the left edge moves in, so the text starts at 12 px and has 116 of the 128 px.
  painter.drawText(rect().adjusted(12, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   accessibleName());
}

ExportMenu::ExportMenu(ExportAction onExport, const std::vector<CourseExportOption>& options,
                       QWidget* parent)
    : QWidget(parent) {
  setObjectName("ExportMenu");
  setAttribute(Qt::WA_TranslucentBackground);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(4, 4, 4, 4);
  column->setSpacing(0);
  // The action is copied, not moved, because each row needs its own.
  for (const auto& option : options) column->addWidget(new ExportOptionRow(onExport, option, this));
  // The 8 is the top and bottom margin of 4 px each: three options give 8 + 3 * 36 = 116 px, and
  // an empty list leaves a bare 8 px card. The width likewise fits a 128 px row between two 4 px
  // margins.
  setFixedSize(kWidth, 8 + int(options.size()) * ExportOptionRow::kHeight);
}

void ExportMenu::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kCard);
  painter.drawRoundedRect(rect(), 8, 8);
}

ExportEntry::ExportEntry(ExportAction onExport, std::vector<CourseExportOption> options,
                         QWidget* parent)
    : QWidget(parent), m_onExport(std::move(onExport)), m_options(std::move(options)) {
  setObjectName("ExportEntry");
  setFixedSize(kWidth, kHeight);
  m_key.attach(this);
}

ExportEntry::~ExportEntry() = default;

void ExportEntry::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  // Coming back within the delay must drop the pending hide, or the old timer would close the menu
  // under a hovered chip.
  m_hideTimer.cancel();
  m_hovered = true;
  update();
  // Made once, on the first hover, when the entry is in its window.
  if (!m_popMenu) m_popMenu = std::make_unique<PopMenu>(this);
  PopMenu::PopArgs args;
  args.top = kMenuTop;
  // Each hover builds a fresh menu and hands over its ownership. Action and options are passed
  // without a move, since the next hover needs them again.
  m_popMenu->pop(std::make_unique<ExportMenu>(m_onExport, m_options), m_key, kMenuDx,
                 std::move(args));
}

void ExportEntry::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  // The highlight stays on until the timer fires, so chip and menu change back together, not at
  // the moment the pointer leaves.
  m_hideTimer = tulo::Timer::singleShot(kHideDelay, [this] {
    if (m_popMenu) m_popMenu->hide();
    m_hovered = false;
    update();
  });
}

void ExportEntry::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(m_hovered ? look::kVeilActive : look::kVeilButton);
  painter.drawRoundedRect(rect(), 4, 4);
  painter.setFont(look::font(12));
  painter.setPen(kText);
  painter.drawText(rect(), Qt::AlignCenter, vk::kExportEntry);
}

// Header.

CoursewareHeader::CoursewareHeader(std::function<void()> onInsertFrame,
                                   std::function<void()> onRegenerate, ExportAction onExport,
                                   std::vector<CourseExportOption> exportOptions, QWidget* parent)
    : QWidget(parent) {
  setObjectName("CoursewareHeader");
  setFixedHeight(kHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 0, 16, 0);
  row->setSpacing(12);
  m_insert = new HeaderEntry(vk::kInsertFrame, vk::kInsertEntry, std::move(onInsertFrame), this);
  m_regenerate = new HeaderEntry(vk::kRegenerate, vk::kRetry, std::move(onRegenerate), this);
  m_export = new ExportEntry(std::move(onExport), std::move(exportOptions), this);
  row->addWidget(m_insert);
  row->addWidget(new Divider(1, 12, this));
  row->addWidget(m_regenerate);
  // The stretch takes the spare width and so keeps the export chip at the right edge.
  row->addStretch(1);
  row->addWidget(m_export);
}

// Footer.

FooterItem::FooterItem(QString icon, QString label, std::function<void()> onTap, QWidget* parent)
    : TapButton(std::move(onTap), parent), m_label(std::move(label)) {
  setObjectName("FooterItem");
  setFixedSize(kSize, kSize);
  // Reads the member because the `label` parameter has already been moved from.
  setToolTip(m_label);
  auto* icon12 = new ImageWidget(kIconSize, kIconSize, icon, kText, this);
  // No layout is used here; the icon is centred by hand at (32 - 12) / 2 = 10 px from the left and
  // top.
  icon12->move((kSize - kIconSize) / 2, (kSize - kIconSize) / 2);
}

void FooterItem::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(look::kVeilButton, 1));
  painter.setBrush(hovered() ? look::kCardCourseHover : kCard);
  // A 1 px pen is centred on its path, so the half-pixel inset keeps the border inside the widget
  // and on whole pixels.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

Footer::Footer(bool hasContent, bool showBackTop, std::function<void()> onBackToPlaying,
               std::function<void()> onBackTop, std::function<void()> onFeedback, QWidget* parent)
    : QWidget(parent) {
  setObjectName("Footer");
  setFixedSize(kWidth, kHeight);
  setAttribute(Qt::WA_TranslucentBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kGap);
  // Added first, the stretch pushes the buttons to the right. All three take 3 * 32 + 2 * 8 = 112
  // of the 314 px.
  row->addStretch(1);
  if (showBackTop) row->addWidget(new FooterItem(vk::kBackTop, vk::kBackTopLabel, onBackTop, this));
  if (hasContent)
    row->addWidget(new FooterItem(vk::kBackToPlay, vk::kBackToPlayLabel, onBackToPlaying, this));
  // Feedback depends on neither flag, so the footer has at least this button.
  row->addWidget(new FooterItem(vk::kFeedback, vk::kFeedbackLabel, onFeedback, this));
}

std::vector<FooterItem*> Footer::items() const {
  std::vector<FooterItem*> out;
  // children() also lists the layout, which the cast filters out. It follows creation order, which
  // matches left to right only while the constructor creates buttons in layout order and none is
  // raised or lowered.
  for (QObject* child : children()) {
    if (auto* item = dynamic_cast<FooterItem*>(child)) out.push_back(item);
  }
  return out;
}

// Edit toolbox.

EditToolbox::EditToolbox(std::function<void()> onCopy, std::function<void()> onDelete,
                         std::function<void()> onFullScreen, bool canCopy, bool canFullScreen,
                         QWidget* parent)
    : QWidget(parent) {
  setObjectName("EditToolbox");
  setAttribute(Qt::WA_TranslucentBackground);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(makeToolButton(vk::kDelete, vk::kDeleteTip, std::move(onDelete), this));
  // An unavailable tool is left out, not disabled, and its divider goes with it.
  if (canCopy) {
    row->addWidget(new Divider(1, 12, this));
    row->addWidget(makeToolButton(vk::kCopy, vk::kCopyTip, std::move(onCopy), this));
  }
  if (canFullScreen) {
    row->addSpacing(6);
    QWidget* fullScreen =
        makeToolButton(vk::kFullScreen, vk::kFullScreenTip, std::move(onFullScreen), this);
    fullScreen->setObjectName("CourseFullScreenTool");
    row->addWidget(fullScreen);
  }
  // Must come after the last button is added, since the size is taken from the finished row.
  adjustSize();
}

std::vector<QString> EditToolbox::tips() const {
  std::vector<QString> out;
  for (QObject* child : children()) {
    if (auto* item = dynamic_cast<ImageEditToolItem*>(child)) out.push_back(item->tooltipText());
  }
  return out;
}

// Compares the whole tip text and returns the first match. The result is also null for a tool the
// constructor left out, so callers must check it.
QWidget* EditToolbox::button(const QString& tip) const {
  for (QObject* child : children()) {
    auto* item = dynamic_cast<ImageEditToolItem*>(child);
    if (item && item->tooltipText() == tip) return item;
  }
  return nullptr;
}

}  // namespace vorna::course

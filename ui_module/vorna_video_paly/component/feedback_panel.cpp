/*
 * Shows a dialog card with options in three columns and hands the ticked ones to a callback.
 * show() finds a navigator and pushes a route that builds the panel. Ticks live only in
 * m_selected: the cells and the submit button read it through callbacks while painting, so
 * toggle() changes the list and asks for repaints. submit() reports the list, closes the route and
 * shows a toast, while a tap outside the card just closes it. relayout() does the placing by hand,
 * in the constructor and after each resize.
 */
#include "vorna_video_paly/component/feedback_panel.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <memory>

#include "tulo/ui/navigator.h"
#include "vorna_video_paly/component/image_preview_helper.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/shared_view_keys.h"
#include "vorna_video_paly/component/tap_button.h"
#include "vorna_video_paly/component/toast/toast_detached.h"

namespace vorna {
namespace {

const QColor kCard = look::kCardFeedback;
const QColor kCardBorder = look::kVeilButton;
const QColor kOptionText = look::kTextOption;
const QColor kSubmitColour = look::kAccentFeedback;
constexpr int kCardRadius = 8;
constexpr int kTitleHeight = 20;
constexpr int kTitleGap = 8;
constexpr int kSubmitGap = 10;
constexpr int kSubmitWidth = 72;
constexpr int kSubmitHeight = 40;
constexpr int kBoxSize = 24;
constexpr double kDimmed = 0.3;

using shared_view_keys::asset;

// The visible card; it keeps the taps that land on it between its controls.
class Card : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kCardBorder, 1));
    painter.setBrush(kCard);
    // The half-pixel inset centres the one-pixel border on whole pixels, which keeps it sharp and
    // inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius,
                            kCardRadius);
  }
  // An ignored mouse event would go on to the panel, whose release handler closes the dialog.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
};

// One option: the box (ticked or not) and the text.
class OptionCell : public TapButton {
 public:
  OptionCell(QString text, std::function<bool()> ticked, std::function<void()> onTap,
             QWidget* parent)
      : TapButton(std::move(onTap), parent), m_text(std::move(text)), m_ticked(std::move(ticked)) {
    setObjectName("feedbackOption");
    setShownText(m_text);
  }
  bool ticked() const { return m_ticked(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centres the box vertically in the cell.
    const int top = (height() - kBoxSize) / 2;
    QSvgRenderer(
        asset(ticked() ? shared_view_keys::kFeedbackBoxSelected : shared_view_keys::kFeedbackBox))
        .render(&painter, QRectF(0, top, kBoxSize, kBoxSize));
    painter.setFont(look::font(12));
    painter.setPen(kOptionText);
    // A cell 100 wide leaves 74 for text, starting at 26. Longer text ends in an ellipsis,
    // measured with the font set just above.
    const QRect text(kBoxSize + 2, 0, width() - kBoxSize - 2, height());
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(m_text, Qt::ElideRight, text.width()));
  }

 private:
  QString m_text;
  std::function<bool()> m_ticked;
};

// "提交": dimmed and inert while nothing is ticked.
class SubmitButton : public TapButton {
 public:
  SubmitButton(std::function<bool()> enabled, std::function<void()> onTap, QWidget* parent)
      : TapButton(std::move(onTap), parent), m_enabled(std::move(enabled)) {
    setObjectName("feedbackSubmit");
    setFixedSize(kSubmitWidth, kSubmitHeight);
  }
  // Affects the look only. What keeps a tap without ticks from doing anything is the check at the
  // start of submit().
  double opacity() const { return m_enabled() ? 1.0 : kDimmed; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity());
    painter.setPen(Qt::NoPen);
    painter.setBrush(kSubmitColour);
    painter.drawRoundedRect(rect(), 6, 6);
    painter.setFont(look::font(14));
    painter.setPen(look::kText);
    painter.drawText(rect(), Qt::AlignCenter, QString::fromUtf8(shared_view_keys::kSubmit));
  }

 private:
  std::function<bool()> m_enabled;
};

}  // namespace

// Tries the navigator of the given widget, then that of the image preview. With neither, it
// finishes without showing a panel or calling onSubmit.
QCoro::Task<> FeedbackPanel::show(QWidget* context, Options options) {
  auto* navigator = context ? tulo::ui::Navigator::of(context) : nullptr;
  if (!navigator && ImagePreviewHelper::context()) {
    navigator = tulo::ui::Navigator::of(ImagePreviewHelper::context());
  }
  if (!navigator) co_return;
  // The options move into the route's builder, so they outlive this call's caller; the builder
  // then copies them into the panel.
  auto route = std::make_shared<tulo::ui::Route>(
      std::nullopt, tulo::ui::Route::kDialogRoute,
      [options = std::move(options)]() -> QWidget* { return new FeedbackPanel(options); });
  // Named task: g++ 12 destroys temporaries of a co_await expression twice.
  auto showing = navigator->push(route);
  co_await std::move(showing);
}

FeedbackPanel::FeedbackPanel(Options options, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)) {
  setObjectName("FeedbackPanel");
  m_card = new Card(this);
  m_card->setObjectName("feedbackCard");
  auto* title = new QLabel(m_options.title, m_card);
  title->setObjectName("feedbackTitle");
  title->setStyleSheet(look::textStyle(look::kText, 14));
  m_title = title;
  m_grid = new QWidget(m_card);
  m_grid->setObjectName("feedbackGrid");
  // Each cell belongs to the grid and is found again through it, so no separate list is kept.
  // Creation order is also the order in which relayout() places the cells.
  for (const QString& text : m_options.options) {
    new OptionCell(
        text, [this, text] { return m_selected.contains(text); }, [this, text] { toggle(text); },
        m_grid);
  }
  m_submit =
      new SubmitButton([this] { return !m_selected.isEmpty(); }, [this] { submit(); }, m_card);
  relayout();
}

FeedbackPanel::~FeedbackPanel() = default;

// Splits what remains after both side paddings and the two gaps between columns into three equal
// parts.
double FeedbackPanel::cellWidth(double width) {
  return (width - 2 * kPadding - 2 * kColumnGap) / 3;
}

// Rounds up to full rows: 7 options give (7 + 2) / 3 = 3 rows, and none give 0. The last row also
// counts its gap, which adds to the gap above the submit button.
int FeedbackPanel::gridHeight(int count) {
  const int rows = (count + 2) / 3;
  return rows * (kCellHeight + kRowGap);
}

// Options are told apart by their text alone, so two with equal text would tick together. The list
// keeps the order of the taps, not that of the options.
void FeedbackPanel::toggle(const QString& text) {
  if (m_selected.contains(text)) {
    m_selected.removeAll(text);
  } else {
    m_selected.append(text);
  }
  m_grid->update();
  for (QWidget* cell : m_grid->findChildren<QWidget*>()) cell->update();
  m_submit->update();
}

void FeedbackPanel::submit() {
  if (m_selected.isEmpty()) return;
  // A copy, so the list handed to the callback stays valid even if the callback deletes the panel.
  const QStringList selected = m_selected;
  QPointer<FeedbackPanel> self(this);
  if (m_options.onSubmit) m_options.onSubmit(selected);
  // The callback may have destroyed the panel, so members are touched only while the guarded
  // pointer is still set. The toast uses no member and is shown either way.
  if (self) closeDialog();
  toastDetached(QString::fromUtf8(shared_view_keys::kFeedbackSent));
}

void FeedbackPanel::closeDialog() {
  auto* navigator = tulo::ui::Navigator::of(this);
  // Pops only while this panel is the top page. If the callback has opened another page above it,
  // that page is left alone.
  if (navigator && navigator->topRoute()->page() == this) navigator->pop();
}

void FeedbackPanel::relayout() {
  const double right = kMargin + m_options.right;
  // Takes the wanted width but shrinks to what fits between the margins, and never goes below 0
  // when the panel is narrower than they are.
  const int cardWidth =
      static_cast<int>(std::max(0.0, std::min(m_options.width, width() - kMargin - right)));
  // Title, gaps and button take 20 + 8 + 10 + 40 = 78 pixels; the grid and two paddings come on
  // top, so the card grows with the number of rows.
  const int grid = gridHeight(static_cast<int>(m_options.options.size()));
  const int cardHeight =
      kPadding + kTitleHeight + kTitleGap + grid + kSubmitGap + kSubmitHeight + kPadding;
  // Anchors the card to the bottom right corner: extra width extends it to the left and extra
  // height upwards.
  const int x = static_cast<int>(std::round(width() - right - cardWidth));
  const int y = static_cast<int>(std::round(height() - m_options.bottom - cardHeight));
  m_card->setGeometry(x, y, cardWidth, cardHeight);
  m_title->setGeometry(kPadding, kPadding, cardWidth - 2 * kPadding, kTitleHeight);
  m_grid->setGeometry(kPadding, kPadding + kTitleHeight + kTitleGap, cardWidth - 2 * kPadding,
                      grid);
  const double cell = cellWidth(m_options.width);
  int index = 0;
  // Direct children only, so a widget nested inside a cell would not take a grid place. Index 4
  // lands in row 1, column 1, counted from 0.
  for (QWidget* child : m_grid->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    const int row = index / 3;
    const int column = index % 3;
    child->setGeometry(static_cast<int>(std::round(column * (cell + kColumnGap))),
                       row * (kCellHeight + kRowGap), static_cast<int>(cell), kCellHeight);
    ++index;
  }
  m_submit->move(cardWidth - kPadding - kSubmitWidth, cardHeight - kPadding - kSubmitHeight);
}

void FeedbackPanel::resizeEvent(QResizeEvent*) {
  relayout();
}

void FeedbackPanel::mousePressEvent(QMouseEvent* event) {
  // Kept, so that the release of a tap comes back here.
  event->accept();
}

void FeedbackPanel::mouseReleaseEvent(QMouseEvent* event) {
  // A tap outside the card closes the panel without a report.
  if (event->button() == Qt::LeftButton) closeDialog();
}

}  // namespace vorna

/*
 * Draws the small widgets that the AI tab's sections are built from: links, a hover surface, an
 * expand button, a spinner, a failure row, a title bar and a notice. The painted widgets hold
 * plain state, change it in an event or a tap and call update(), and the paint handler reads that
 * state back. Movement comes from an EngineAnimation whose callbacks only ask for a repaint. The
 * failure row's link is the one way out to the store, where it dispatches a retry; the other taps
 * end in callbacks handed to the constructors.
 */
#include "vorna_video_paly/biz/ai/ai_section_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "tulo/clock.h"
#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/ai/ai_summary_actions.h"
#include "vorna_video_paly/component/engine_animation.h"
#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/store/store.h"

namespace vorna {
namespace {

constexpr char kRetry[] = "立即重试";
constexpr char kExpand[] = "展开";
constexpr char kViewsFold[] = "收起";
constexpr char kDisclaimer[] =
    "智能内容由AI模型生成，我们不对内容准确性和完整性做任何保证，亦不代表我们的观点或态度。";
const QColor kLabel = look::kTextSecondary;
const QColor kLabelHover = look::kTextStrong;
const QColor kLink = look::kAccentAi;

// The colour goes in through the palette, so the font can be replaced afterwards without touching
// it, as the title bar does. The parent owns the label.
QLabel* textLabel(const QString& text, int size, QColor color, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(look::font(size));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

}  // namespace

// --- Text button -------------------------------------------------------------

AiTextButton::AiTextButton(QString text, std::function<void()> onTap, QWidget* parent)
    : TapButton(std::move(onTap), parent), m_text(std::move(text)) {
  setShownText(m_text);
  // The font has to be set before the resize, because sizeHint() measures the text with the
  // widget's current font.
  setFont(look::font(12));
  resize(sizeHint());
}

void AiTextButton::setText(QString text) {
  m_text = std::move(text);
  setShownText(m_text);
  resize(sizeHint());
  updateGeometry();
  update();
}

// The 12 extra pixels leave 6 on each side of the centred text: a text 48 px wide gives a button
// of 60 by 22.
QSize AiTextButton::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(m_text) + 12, 22};
}

void AiTextButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(hovered() ? kLabelHover : kLabel);
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, m_text);
}

// --- Hover surface -----------------------------------------------------------

AiDocHoverWrapper::AiDocHoverWrapper(QWidget* child, QWidget* parent)
    : QWidget(parent),
      m_child(child),
      m_animation(std::make_unique<EngineAnimation>(
          kAnimation, [this] { update(); }, [this](EngineAnimation::Status) { update(); })) {
  m_child->setParent(this);
  resize(sizeHint());
}

// Defined here because the header only forward-declares EngineAnimation, and unique_ptr needs the
// complete type to delete it.
AiDocHoverWrapper::~AiDocHoverWrapper() = default;

double AiDocHoverWrapper::highlight() const {
  return m_animation->value();
}

QSize AiDocHoverWrapper::sizeHint() const {
  return m_child->sizeHint();
}

// Qt paints a parent before its children, so the highlight ends up behind the child. The
// animation's value scales the veil's alpha: with an alpha of 20, a value of 0.5 paints at 10. At
// 0 nothing is drawn.
void AiDocHoverWrapper::paintEvent(QPaintEvent*) {
  const double value = m_animation->value();
  if (value <= 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(look::withAlpha(look::kText, static_cast<int>(look::kVeilLine.alpha() * value)));
  painter.drawRoundedRect(rect(), 4, 4);
}

void AiDocHoverWrapper::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  m_animation->forward();
}

void AiDocHoverWrapper::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  m_animation->reverse();
}

void AiDocHoverWrapper::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  m_child->setGeometry(rect());
}

// --- Expand button -----------------------------------------------------------

AiExpandBtn::AiExpandBtn(std::function<void(bool)> onTap, QWidget* parent)
    : TapButton({}, parent),
      m_onTap(std::move(onTap)),
      m_arrow(ImageWidget(kArrow, kArrow, ai_views::kAssets + "ai_summary_expand_arrow.svg",
                          kLabelHover)
                  .render()) {
  setOnTap([this] { tap(); });
  setShownText(label());
  setFont(look::font(12));
  resize(kWidth, kHeight);
}

QString AiExpandBtn::label() const {
  return QString::fromUtf8(m_expanded ? kViewsFold : kExpand);
}

// The flag and the text change before the callback runs, so a callback that asks expanded() or
// label() gets the new state. An empty callback is allowed.
void AiExpandBtn::tap() {
  m_expanded = !m_expanded;
  setShownText(label());
  update();
  if (m_onTap) m_onTap(m_expanded);
}

void AiExpandBtn::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // The gradient ends at half the width: clear at x = 0, about half covered at 16 and solid from
  // 32 on.
  QLinearGradient fade(0, 0, kWidth / 2.0, 0);
  QColor clear = ai_views::kSectionBackground;
  clear.setAlpha(0);
  fade.setColorAt(0, clear);
  fade.setColorAt(1, ai_views::kSectionBackground);
  painter.fillRect(rect(), fade);
  painter.setFont(font());
  painter.setPen(kLabelHover);
  const QFontMetrics metrics(font());
  const int textWidth = metrics.horizontalAdvance(label());
  painter.drawText(QRect(kWidth - kArrow - 2 - textWidth, 0, textWidth, kHeight), Qt::AlignCenter,
                   label());
  // The arrow, turned half a turn while expanded.
  painter.translate(kWidth - kArrow / 2.0, kHeight / 2.0);
  // The origin already sits at the arrow's centre, so the half turn leaves it in the same 12 px
  // box.
  if (m_expanded) painter.rotate(180);
  painter.drawImage(QPointF(-kArrow / 2.0, -kArrow / 2.0), m_arrow);
}

// --- Loading -----------------------------------------------------------------

AiSectionLoading::AiSectionLoading(QString text, double height, QColor color, QWidget* parent)
    : QWidget(parent),
      m_text(std::move(text)),
      m_color(std::move(color)),
      m_icon(ai_views::kAssets + "video_player_panel_loading.png"),
      m_animation(std::make_unique<EngineAnimation>(kTurn, [this] { update(); })) {
  setFixedSize(kWidth, static_cast<int>(height));
  setFont(look::font(12));
}

AiSectionLoading::~AiSectionLoading() = default;

// Turns are worked out from the clock and not counted per frame, so skipped frames do not slow the
// icon: 3000 ms after the start gives 1.5.
double AiSectionLoading::turns() const {
  if (!m_started) return 0;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(tulo::clock().now() - *m_started);
  return static_cast<double>(elapsed.count()) / kTurn.count();
}

void AiSectionLoading::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (m_started) return;
  // Starts once the first frame has been drawn; the view's deletion ends it.
  QTimer::singleShot(0, this, [this] {
    // Tested again because a widget shown twice before the event loop gets here has queued two of
    // these calls; the second must not reset the start time.
    if (m_started) return;
    m_started = tulo::clock().now();
    m_animation->repeat();
  });
}

void AiSectionLoading::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setPen(Qt::NoPen);
  painter.setBrush(m_color);
  painter.drawRoundedRect(rect(), 8, 8);
  const QFontMetrics metrics(font());
  const int textWidth = metrics.horizontalAdvance(m_text);
  constexpr int kIcon = 16;
  constexpr int kGap = 6;
  // Icon, gap and text are centred as one group: with a 60 px text, left is (314 - 16 - 6 - 60) /
  // 2 = 116 and the text begins at 138.
  const int left = (width() - kIcon - kGap - textWidth) / 2;
  painter.save();
  painter.translate(left + kIcon / 2.0, height() / 2.0);
  painter.rotate(360.0 * turns());
  painter.drawImage(QRectF(-kIcon / 2.0, -kIcon / 2.0, kIcon, kIcon), m_icon);
  painter.restore();
  painter.setPen(kLabel);
  painter.setFont(font());
  painter.drawText(QRect(left + kIcon + kGap, 0, textWidth + 1, height()), Qt::AlignVCenter,
                   m_text);
}

// --- Failed / not supported --------------------------------------------------

AiSectionBadCase::AiSectionBadCase(QString text, double height, bool showRetry,
                                   std::shared_ptr<ai::AITask> task, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_task(std::move(task)) {
  // The margins come on top of the given height, so 100 makes a widget of 128 px.
  setFixedHeight(static_cast<int>(height) + 2 * kMargin);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, kMargin, 0, kMargin);
  row->setSpacing(4);
  row->addStretch();
  row->addWidget(new ImageWidget(14, 14, ai_views::kAssets + "ai_summary_section_tip.svg",
                                 std::nullopt, this));
  row->addWidget(textLabel(m_text, 12, kLabel, this));
  if (showRetry) {
    m_retry = new AiTextButton(
        QString::fromUtf8(kRetry), [this] { retry(); }, this);
    m_retry->setObjectName("retry");
    row->addWidget(m_retry);
  }
  row->addStretch();
}

// Without a task the link does nothing. The dispatch is spawned, not awaited, and this view
// changes nothing itself.
void AiSectionBadCase::retry() {
  if (!m_task) return;
  tulo::spawn(store().dispatch(ai::RetrySubTaskAction(m_task)));
}

// --- Title bar ---------------------------------------------------------------

UIVideoAITaskTitleBar::UIVideoAITaskTitleBar(QString icon, QString title, QWidget* parent)
    : QWidget(parent), m_title(std::move(title)) {
  setFixedHeight(kHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  auto* image = new QLabel(this);
  image->setPixmap(QPixmap(icon).scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  image->setFixedSize(16, 16);
  row->addWidget(image);
  QLabel* label = textLabel(m_title, 14, look::kTextStrong, this);
  label->setFont(look::font(14, QFont::Medium));
  row->addWidget(label);
  row->addStretch();
}

QSize UIVideoAITaskTitleBar::sizeHint() const {
  return {QWidget::sizeHint().width(), kHeight};
}

// --- Disclaimer --------------------------------------------------------------

VideoAITips::VideoAITips(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  // Top alignment keeps the icon beside the first line when the notice wraps; the text takes the
  // remaining width through its stretch of 1.
  row->addWidget(
      new ImageWidget(12, 12, ai_views::kAssets + "ai_summary_section_tip.svg", std::nullopt, this),
      0, Qt::AlignTop);
  QLabel* text = textLabel(QString::fromUtf8(kDisclaimer), 11, look::kTextNote, this);
  text->setWordWrap(true);
  row->addWidget(text, 1);
}

}  // namespace vorna

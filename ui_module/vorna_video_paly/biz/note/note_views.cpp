/*
 * Builds the note feature's small widgets and turns taps on them into store thunks. The entry and
 * back controls share one button factory and one hover highlight, and their taps go through
 * dispatchSoon, so the thunk is dispatched after the tap handler has returned to the event loop.
 * The entry also drives a tip: entering pops it, leaving arms a short timer that hides it, and
 * entering again or tapping drops that timer. The loading and retry views are fixed layouts; the
 * retry button calls the callback passed in.
 */
#include "vorna_video_paly/biz/note/note_views.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "tulo/error_zone.h"
#include "vorna_video_paly/biz/note/note_actions.h"
#include "vorna_video_paly/biz/note/note_stat.h"
#include "vorna_video_paly/component/icon_button.h"
#include "vorna_video_paly/component/image_widget.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/component/popover/pop_menu.h"
#include "vorna_video_paly/component/rotate_loading_image.h"
#include "vorna_video_paly/store/store.h"

namespace vorna::note {
namespace {

constexpr int kIconSize = 20;
const QColor kIconColor = look::kTextSoft;
const QColor kIconHoverColor = look::kText;

// The dark card of the entry's tip.
std::unique_ptr<QWidget> tipCard() {
  auto card = std::make_unique<QLabel>(QString::fromUtf8("笔记"));
  card->setObjectName("NoteEntryTip");
  card->setAlignment(Qt::AlignCenter);
  card->setFixedSize(44, 28);
  card->setStyleSheet(
      QStringLiteral("color: %1; font-size: 12px; background-color: %2; border-radius: 4px;")
          .arg(look::css(look::kText), look::css(look::kShadeCard)));
  return card;
}

// Dispatched from the event loop: the panel that holds the tapped button
// may be removed by what the thunk changes.
void dispatchSoon(Thunk thunk) {
  // The context is the application object rather than the tapped widget, so the queued call still
  // runs if that widget has been deleted by then.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [thunk = std::move(thunk)] {
        QCoro::Task<> task = store().dispatch(thunk);
        tulo::spawn(std::move(task));
      },
      Qt::QueuedConnection);
}

// Both controls take their 32 px square from NoteEntry::kSize, so changing it resizes the back
// button too, while that control's row height stays at its own kHeight.
IconButton* iconButton(const char* icon, std::function<void()> onTap, QWidget* parent) {
  auto* button = new IconButton(NoteEntry::kSize, kIconSize, QString::fromLatin1(icon), kIconColor,
                                std::move(onTap), parent);
  button->setFixedSize(NoteEntry::kSize, NoteEntry::kSize);
  return button;
}

// Replaces the button's whole style sheet, so a style set on it elsewhere with setStyleSheet is
// lost at the next hover change.
void highlight(QWidget* button, bool on) {
  button->setStyleSheet(on ? QStringLiteral("background-color: %1; border-radius: 4px;")
                                 .arg(look::css(look::kVeilButton))
                           : QStringLiteral("background: transparent;"));
}

}  // namespace

NoteEntry::NoteEntry(QWidget* parent) : QWidget(parent) {
  setObjectName("NoteEntry");
  setFixedSize(kSize, kSize);
  m_button = iconButton(
      kNoteIcon, [this] { onTap(); }, this);
  m_key.attach(m_button);
}

// Defined here because the header only forward-declares PopMenu, and destroying m_tip needs the
// complete type.
NoteEntry::~NoteEntry() = default;

void NoteEntry::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  onHover(true);
}

void NoteEntry::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  onHover(false);
}

void NoteEntry::onHover(bool hovered) {
  // Acts on changes only: a repeated enter does not pop the tip again, and a repeated leave does
  // not restart the hide delay.
  if (hovered == m_hovered) return;
  m_hovered = hovered;
  highlight(m_button, hovered);
  if (hovered) {
    // Coming back within the 100 ms delay must drop the pending hide, or it would close the tip
    // popped below.
    m_hideTimer = {};
    if (!m_tip) m_tip = std::make_unique<PopMenu>(this);
    PopMenu::PopArgs args;
    args.top = kTipTop;
    m_tip->pop(tipCard(), m_key, 0, args);
    return;
  }
  m_hideTimer = tulo::Timer::singleShot(kTipHideDelay, [this] {
    if (m_tip) m_tip->hide();
  });
}

void NoteEntry::onTap() {
  // The tip is closed here, so the delayed hide is no longer needed. m_hovered stays set, so the
  // tip does not pop again until the pointer has left and come back.
  m_hideTimer = {};
  if (m_tip) m_tip->hide(true);
  dispatchSoon(openNotePanel());
  noteStatClick("click");
}

NoteEntryBack::NoteEntryBack(QWidget* parent) : QWidget(parent) {
  setObjectName("NoteEntryBack");
  setFixedHeight(kHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  m_button = iconButton(
      kBackIcon, [this] { onTap(); }, this);
  row->addWidget(m_button);
  auto* label = new QLabel(QString::fromUtf8("笔记"), this);
  label->setStyleSheet(look::textStyle(look::kText, 14));
  row->addWidget(label);
  // Only the height is fixed; the width comes from the row: the 32 px button, the 4 px gap and the
  // label.
  adjustSize();
}

void NoteEntryBack::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  m_hovered = true;
  highlight(m_button, true);
}

void NoteEntryBack::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  m_hovered = false;
  highlight(m_button, false);
}

void NoteEntryBack::onTap() {
  dispatchSoon(closeNotePanel());
}

WebViewInitWidget::WebViewInitWidget(QWidget* parent) : QWidget(parent) {
  setObjectName("WebViewInitWidget");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* row = new QHBoxLayout(this);
  row->setAlignment(Qt::AlignCenter);
  row->setSpacing(8);
  auto* image = new RotateLoadingImage(QString::fromLatin1(kLoadingImage), 2000, this);
  image->setFixedSize(16, 16);
  row->addWidget(image);
  auto* text = new QLabel(QString::fromUtf8("数据加载中..."), this);
  text->setStyleSheet(look::textStyle(look::kTextSecondary, 14));
  row->addWidget(text);
}

WebviewRetryWidget::WebviewRetryWidget(QString text, QString image, std::function<void()> onRetry,
                                       QString buttonLabel, QWidget* parent)
    : QWidget(parent) {
  setObjectName("WebviewRetryWidget");
  auto* column = new QVBoxLayout(this);
  column->setAlignment(Qt::AlignCenter);
  column->setSpacing(0);
  auto* picture = new ImageWidget(114, 114, std::move(image), std::nullopt, this);
  picture->setFixedSize(114, 114);
  column->addWidget(picture, 0, Qt::AlignHCenter);
  column->addSpacing(8);
  m_text = new QLabel(text, this);
  m_text->setAlignment(Qt::AlignCenter);
  m_text->setStyleSheet(look::textStyle(look::kTextSecondary, 14));
  column->addWidget(m_text, 0, Qt::AlignHCenter);
  column->addSpacing(20);
  m_button = new QPushButton(buttonLabel, this);
  m_button->setFixedSize(100, 40);
  m_button->setFocusPolicy(Qt::NoFocus);
  m_button->setCursor(Qt::PointingHandCursor);
  m_button->setStyleSheet(
      QStringLiteral("QPushButton { color: %1; font-size: 14px; background-color: %2;"
                     " border: none; border-radius: 8px; }"
                     " QPushButton:hover { background-color: %3; }")
          .arg(look::css(look::kText), look::css(look::kVeilButton), look::css(look::kVeilActive)));
  // The connection owns the callback and ends with this widget. An empty callback leaves the
  // button without effect.
  QObject::connect(m_button, &QPushButton::clicked, this, [onRetry = std::move(onRetry)] {
    if (onRetry) onRetry();
  });
  column->addWidget(m_button, 0, Qt::AlignHCenter);
}

QString WebviewRetryWidget::text() const {
  return m_text->text();
}

}  // namespace vorna::note

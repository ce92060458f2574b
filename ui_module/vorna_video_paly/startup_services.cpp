// Built-in instances of the services start-up calls (screens, root view): they keep the module
// running until the subsystems that own them install their own.
#include <QChildEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QLocale>
#include <QMouseEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QTranslator>
#include <QWheelEvent>
#include <algorithm>
#include <string>
#include <vector>

#include "trelk_uploader/trelk_uploader.h"
#include "tulo/ui/navigator.h"
#include "vorna_video_paly/component/look.h"
#include "vorna_video_paly/desktop_channel.h"
#include "vorna_video_paly/my_app.h"
#include "vorna_video_paly/screens/screens.h"
#include "vorna_video_paly/utils/empty_slot.h"
#include "vorna_video_paly/utils/idle.h"
#include "vorna_video_paly/utils/instance_slot.h"
#include "vorna_video_paly/utils/window_service.h"

namespace vorna {
namespace {

// Looks up the window's screens in an installed table and builds the root view around the chosen
// one. MyApp::build asks the screen factory for the audio or video screen, places it in a
// navigator and lays a RootOverlay on top. The overlay is masked to its children and hands pointer
// events they do not take to the view below. The table has to be filled before a screen is built,
// or a placeholder appears instead.
template <class T>
using StartupServicesSlot = internal::InstanceSlot<T, T>;

// A function-local static is constructed on first use, so the table exists whichever static
// initialiser asks for it first.
std::vector<ScreenEntry>& installedScreens() {
  static std::vector<ScreenEntry> held;
  return held;
}

// The screen of the table, or an empty view named after it when the table
// has no builder for it.
std::unique_ptr<QWidget> buildScreen(Screen slot, const char* name) {
  for (const ScreenEntry& entry : installedScreens()) {
    if (entry.slot != slot || !entry.build) continue;
    // A builder that returns null does not end the search; a later entry for the same screen may
    // still supply the view.
    if (auto screen = entry.build()) return screen;
  }
  reportEmptySlot(std::string("screens.") + name);
  auto view = std::make_unique<QWidget>();
  view->setObjectName(name);
  return view;
}

// Checks only that a builder is present and never runs it, so asking creates no widget.
bool screenInstalled(Screen slot) {
  const std::vector<ScreenEntry>& screens = installedScreens();
  return std::any_of(screens.begin(), screens.end(), [slot](const ScreenEntry& entry) {
    return entry.slot == slot && entry.build;
  });
}

// The constant exists so that its initialiser registers the probes during static initialisation.
// The lambdas read the table when called, so screens installed later are counted.
[[maybe_unused]] const bool kScreenSlots = internal::registerSlotProbes({
    {"screens.Video", [] { return screenInstalled(Screen::video); }},
    {"screens.AudioPlayer", [] { return screenInstalled(Screen::audioPlayer); }},
});

}  // namespace

std::unique_ptr<QWidget> ScreenFactory::createVideo() {
  return buildScreen(Screen::video, "Video");
}
std::unique_ptr<QWidget> ScreenFactory::createAudioPlayer() {
  return buildScreen(Screen::audioPlayer, "AudioPlayer");
}

void installScreens(std::span<const ScreenEntry> screens) {
  // Copies the entries and replaces the whole earlier table, so repeated calls do not pile up
  // duplicates and the caller's span need not outlive the call.
  installedScreens().assign(screens.begin(), screens.end());
}

ScreenFactory& ScreenFactory::instance() {
  return StartupServicesSlot<ScreenFactory>::get();
}
void ScreenFactory::setInstance(std::shared_ptr<ScreenFactory> factory) {
  StartupServicesSlot<ScreenFactory>::set(std::move(factory));
}

namespace {

// Scrollbar thumbs always shown, 4 px thick, white at 30 %.
QString scrollbarStyle() {
  return QStringLiteral(
             "QScrollBar:vertical { width: 4px; background: transparent; margin: 0; }"
             "QScrollBar:horizontal { height: 4px; background: transparent; margin: 0; }"
             "QScrollBar::handle { background: %1; border-radius: 2px; }"
             "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
             "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
      .arg(look::css(look::kDivider));
}

// Qt's own texts (the save-file dialog, the buttons of message boxes) in
// the module's language, from Qt's translation catalogue; installed once per
// application.
void installQtTranslations(const QLocale& locale) {
  // QPointer turns null when the application deletes its child translator, so a later application
  // in the same process gets a new one.
  static QPointer<QTranslator> installed;
  QCoreApplication* application = QCoreApplication::instance();
  if (installed || !application) return;
  auto* translator = new QTranslator(application);
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!translator->load(locale, "qt", "_", folder) &&
      !translator->load(locale, "qtbase", "_", folder)) {
    qWarning().noquote() << "MyApp: no Qt translations for" << locale.name() << "in" << folder;
    // `installed` is still null on this path, so the next call tries to load again.
    delete translator;
    return;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
}

void applyTheme(QWidget* root) {
  QPalette palette = root->palette();
  palette.setColor(QPalette::Highlight, look::kHighlight);
  palette.setColor(QPalette::Link, look::kHighlight);
  root->setPalette(palette);
  root->setStyleSheet(scrollbarStyle());
}

}  // namespace

namespace {

// A pointer event that reaches the overlay itself fell on a child that takes
// no pointer input (a toast that is not clickable): it goes to the view that
// lies below the overlay at that point. Returns whether it was passed on.
bool passBelow(QWidget* overlay, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
      break;
    default:
      return false;
  }
  QWidget* root = overlay->parentWidget();
  if (!root) return false;
  // The cast is valid only after the switch above: the types it lets through are mouse and wheel
  // events, and both derive from QSinglePointEvent.
  auto* pointer = static_cast<QSinglePointEvent*>(event);
  // A child that takes input had the event first and let it go.
  if (overlay->childAt(pointer->position().toPoint())) return false;
  const QPointF inRoot = overlay->mapToParent(pointer->position());
  // childAt skips widgets that are transparent for mouse events. Without the flag it would find
  // the overlay itself, and the event would come straight back here.
  overlay->setAttribute(Qt::WA_TransparentForMouseEvents, true);
  QWidget* below = root->childAt(inRoot.toPoint());
  overlay->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  if (!below) below = root;
  // The copy needs a position relative to its receiver: a press at (100, 50) in the root becomes
  // (60, 30) for a view whose corner lies at (40, 20).
  const QPointF local = below->mapFrom(root, inRoot);
  if (event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    QWheelEvent copy(local, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                     wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted());
    QCoreApplication::sendEvent(below, &copy);
  } else {
    auto* mouse = static_cast<QMouseEvent*>(event);
    QMouseEvent copy(mouse->type(), local, mouse->scenePosition(), mouse->globalPosition(),
                     mouse->button(), mouse->buttons(), mouse->modifiers());
    QCoreApplication::sendEvent(below, &copy);
  }
  return true;
}

}  // namespace

RootOverlay::RootOverlay(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_NoSystemBackground);
  // An explicit hide keeps the overlay hidden when its parent is shown; updateMask shows it once a
  // child needs it.
  hide();
}

bool RootOverlay::event(QEvent* event) {
  if (passBelow(this, event)) return true;
  if (event->type() == QEvent::ChildAdded) {
    // Watching the child lets eventFilter follow its later moves and visibility changes.
    // Installing the same filter again does not double it.
    if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
      child->installEventFilter(this);
  }
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved ||
      event->type() == QEvent::Resize)
    updateMask();
  return handled;
}

bool RootOverlay::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    // A child shown while the overlay is hidden gets no Show event.
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
      updateMask();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void RootOverlay::updateMask() {
  QRegion region;
  for (QObject* object : children()) {
    auto* child = qobject_cast<QWidget*>(object);
    // isHidden is used rather than isVisible, because children of a hidden overlay are never
    // visible and the overlay could then never show itself again.
    if (child && !child->isHidden()) region += child->geometry();
  }
  // No child: the overlay steps aside entirely.
  if (region.isEmpty()) {
    hide();
    return;
  }
  // Points outside the mask miss the overlay, so two toasts with a gap between them leave the gap
  // to the view below.
  setMask(region);
  show();
  raise();
}

IdleHoverRegion::IdleHoverRegion(QWidget* child, QWidget* parent)
    : QWidget(parent), m_child(child) {
  setAttribute(Qt::WA_Hover);
  // Reparenting gives the region ownership of the child, which is deleted along with it.
  if (m_child) m_child->setParent(this);
}

// The flag is inverted: false means the pointer is inside. Moving onto a child widget sends no
// leave event to this region, so the flag holds across the whole screen.
void IdleHoverRegion::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  useIdle().setHoverOff(false);
}

void IdleHoverRegion::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  useIdle().setHoverOff(true);
}

void IdleHoverRegion::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_child) m_child->setGeometry(rect());
}

MyApp::MyApp(Store& store) : m_store(store) {
  setObjectName("MyApp");
  setWindowTitle(WindowService::kDefaultTitle);
  const QLocale chinese(QLocale::Chinese, QLocale::China);
  // A default-constructed QLocale takes the default of that moment, so this is set before build()
  // creates any screen.
  QLocale::setDefault(chinese);
  installQtTranslations(chinese);
  applyTheme(this);
}

void MyApp::build() {
  const bool audio = desktopChannel().isAudio();
  // The flag is captured by value because the navigator may call the builder after build() has
  // returned and its locals are gone.
  m_navigator = new tulo::ui::Navigator(
      [audio]() -> QWidget* {
        auto& screens = ScreenFactory::instance();
        if (audio) return screens.createAudioPlayer().release();
        // Only the video screen is wrapped, so the audio player does not drive the idle hover
        // state.
        return new IdleHoverRegion(screens.createVideo().release());
      },
      {&trelk_uploader::TrelkNavigatorObserver::singleInstance()}, this);
  m_navigator->setGeometry(rect());
  m_navigator->show();
  // Created after the navigator, so it stacks above it as a later sibling.
  m_overlay = new RootOverlay(this);
  m_overlay->setGeometry(rect());
}

void MyApp::resizeEvent(QResizeEvent* event) {
  RootView::resizeEvent(event);
  // A resize can arrive before build() has created the two children, hence the null checks.
  if (m_navigator) m_navigator->setGeometry(rect());
  if (m_overlay) m_overlay->setGeometry(rect());
}

std::unique_ptr<RootView> RootViewFactory::create(Store& store) {
  // This only constructs the view; the navigator and the overlay do not exist until build() runs.
  return std::make_unique<MyApp>(store);
}

RootViewFactory& RootViewFactory::instance() {
  return StartupServicesSlot<RootViewFactory>::get();
}
void RootViewFactory::setInstance(std::shared_ptr<RootViewFactory> factory) {
  StartupServicesSlot<RootViewFactory>::set(std::move(factory));
}

}  // namespace vorna

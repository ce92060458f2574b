#include "script_runner.h"

#include <httplib.h>

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QCursor>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWheelEvent>
#include <QtTest/qtestkeyboard.h>
#include <QtTest/qtestmouse.h>
#include <QtTest/qtestspontaneevent.h>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <variant>

namespace desktop_host {
namespace {

// How much a user sees of a widget: 0 when it is hidden, else the opacity
// of the effects on it and on the widgets it lies in (1 without any).
double shownOpacity(const QWidget& widget) {
  if (!widget.isVisible()) return 0;
  double opacity = 1;
  for (const QWidget* w = &widget; w; w = w->parentWidget()) {
    const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(w->graphicsEffect());
    if (effect && effect->isEnabled()) opacity *= effect->opacity();
  }
  return opacity;
}
// Whether a user sees the widget at all (a fading one included).
bool userSees(const QWidget& widget) {
  return shownOpacity(widget) >= 0.01;
}
// Whether it is shown in full (not fading in or out).
bool fullyShown(const QWidget* widget) {
  return widget && shownOpacity(*widget) >= 0.99;
}

// The visible widgets named `name`, the player window's first, then those of
// the other windows (menus and pop-ups), each in the order of its tree.
std::vector<QWidget*> visibleWidgets(QWidget* player, const std::string& name) {
  const QString wanted = QString::fromStdString(name);
  std::vector<QWidget*> windows;
  if (player) windows.push_back(player);
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (std::find(windows.begin(), windows.end(), top) == windows.end()) windows.push_back(top);
  }
  std::vector<QWidget*> found;
  for (QWidget* top : windows) {
    if (!top->isVisible()) continue;
    if (top->objectName() == wanted) found.push_back(top);
    for (QWidget* child : top->findChildren<QWidget*>(wanted)) {
      if (userSees(*child)) found.push_back(child);
    }
  }
  return found;
}

QWidget* visibleWidget(QWidget* player, const PointerTarget& target) {
  const auto found = visibleWidgets(player, target.name);
  return target.index < static_cast<int>(found.size()) ? found[target.index] : nullptr;
}

std::string targetText(const PointerTarget& target) {
  if (target.name.empty()) return std::to_string(target.x) + " " + std::to_string(target.y);
  return target.index ? target.name + "#" + std::to_string(target.index) : target.name;
}

// The text a widget shows: its "text" property (labels, buttons, edits), else
// its accessible name; without zero-width spaces, which no one sees (labels
// put them between characters to let long names wrap anywhere).
std::string widgetText(const QWidget& widget) {
  const QVariant text = widget.property("text");
  QString shown = text.isValid() ? text.toString() : widget.accessibleName();
  return shown.remove(QChar(0x200B)).toStdString();
}

// How much of a region of `image` is made of distinct colours: the colours
// (3 bits a channel) that cover at least 1% of it, its mean colour, and how
// many of its pixels lie within 64 of `colour` in each channel.
struct RegionLook {
  int colours = 0;
  int red = 0, green = 0, blue = 0;
  long long near = 0, pixels = 0;
};
RegionLook lookAt(const QImage& image, const QRect& region, QColor colour) {
  RegionLook look;
  std::map<int, int> bins;
  long long sums[3] = {0, 0, 0};
  long long count = 0;
  for (int y = region.top(); y <= region.bottom(); ++y) {
    for (int x = region.left(); x <= region.right(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      ++bins[(qRed(pixel) >> 5) << 6 | (qGreen(pixel) >> 5) << 3 | (qBlue(pixel) >> 5)];
      sums[0] += qRed(pixel);
      sums[1] += qGreen(pixel);
      sums[2] += qBlue(pixel);
      ++count;
      look.near += std::abs(qRed(pixel) - colour.red()) <= 64 &&
                   std::abs(qGreen(pixel) - colour.green()) <= 64 &&
                   std::abs(qBlue(pixel) - colour.blue()) <= 64;
    }
  }
  look.pixels = count;
  if (!count) return look;
  for (const auto& [bin, pixels] : bins) look.colours += pixels * 100 >= count;
  look.red = static_cast<int>(sums[0] / count);
  look.green = static_cast<int>(sums[1] / count);
  look.blue = static_cast<int>(sums[2] / count);
  return look;
}

// The text a printable key types.
QString keyText(const KeyCommand& key) {
  if (key.key == Qt::Key_Space) return " ";
  if (key.key < 0x21 || key.key > 0x7e || (key.modifiers & ~Qt::ShiftModifier)) return {};
  const QChar character(key.key);
  return (key.modifiers & Qt::ShiftModifier) ? QString(character) : QString(character.toLower());
}

}  // namespace

ScriptRunner::ScriptRunner(std::string cloud, Host host)
    : m_host(std::move(host)), m_cloud(std::move(cloud)) {
  m_limit.setSingleShot(true);
  QObject::connect(&m_limit, &QTimer::timeout, [this] { timeUp(); });
  m_poll.setInterval(20);
  QObject::connect(&m_poll, &QTimer::timeout, [this] { poll(); });
  // A held key repeats as the system's keyboard does: after 500 ms, every
  // 33 ms.
  m_repeat.setInterval(33);
  QObject::connect(&m_repeat, &QTimer::timeout, [this] { repeatKey(); });
  m_repeatDelay.setSingleShot(true);
  m_repeatDelay.setInterval(500);
  QObject::connect(&m_repeatDelay, &QTimer::timeout, [this] { m_repeat.start(); });
}

void ScriptRunner::add(ScriptStep step) {
  m_steps.push_back(std::move(step));
  if (!m_waiting) runNext();
}

void ScriptRunner::windowGone() {
  if (m_failed) return;
  // A mark still posted was posted after every message that came.
  if (!m_markIndex) m_markIndex = m_requests.size();
  if (m_waiting) {
    if (const Verdict verdict = pendingVerdict(); verdict.kind != Verdict::met) {
      return failAtClose(m_current, verdict.reason);
    }
  }
  while (!m_steps.empty()) {
    const ScriptStep step = std::move(m_steps.front());
    m_steps.pop_front();
    const auto verdict = verdictOnMessages(step.command);
    if (!verdict) return failAtClose(step, {});
    if (verdict->kind != Verdict::met) return failAtClose(step, verdict->reason);
  }
}

void ScriptRunner::seen(std::string_view method, std::string_view argument) {
  if (method != kRequest && method != kBroadcast) return;
  m_requests.push_back(seenMessage(method, argument, now()));
  if (!m_awaited || !matches(*m_awaited, method, argument)) return;
  // A check counts what the UI module sent since the step that acted, not
  // what it sent before and was delivered since.
  if (m_checking && !sinceMark(m_requests.size() - 1)) return;
  if (m_negated) {
    const std::string reason = "the UI module sent it";
    QTimer::singleShot(0, [this, reason] { failCurrent(reason); });
    m_awaited.reset();
    m_limit.stop();
    return;
  }
  resume();
}

std::chrono::milliseconds ScriptRunner::now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
}

// Whether the `index`-th message was sent since the last step that acted:
// it came after the mark through the messenger, and its time is not before
// the step's.
bool ScriptRunner::sinceMark(std::size_t index) const {
  return m_markIndex && index >= *m_markIndex && m_requests[index].at >= m_markTime;
}

// The requests and broadcasts sent since the last step that acted.
std::vector<SeenMessage> ScriptRunner::sinceMark() const {
  std::vector<SeenMessage> found;
  for (std::size_t i = m_markIndex.value_or(m_requests.size()); i < m_requests.size(); ++i) {
    if (sinceMark(i)) found.push_back(m_requests[i]);
  }
  return found;
}

// Marks where the messages sent from now on begin. The messenger delivers
// the UI module's messages as tasks posted to the event loop, in the order
// sent, so a task posted now runs after every message sent before the step
// and before any the step makes it send. Message times alone cannot tell
// these apart: they are in whole milliseconds, and a message sent just
// before the step (a held key's last repeat) can bear the step's own.
void ScriptRunner::mark() {
  m_markTime = now();
  m_markIndex.reset();
  const int generation = ++m_markGeneration;
  QMetaObject::invokeMethod(
      &m_markContext,
      [this, generation] {
        if (generation == m_markGeneration) m_markIndex = m_requests.size();
      },
      Qt::QueuedConnection);
}

// Goes on with the next lines once the current call from the UI module
// has returned.
void ScriptRunner::resume() {
  m_limit.stop();
  m_poll.stop();
  m_awaited.reset();
  m_judge = nullptr;
  QTimer::singleShot(0, [this] {
    m_waiting = false;
    runNext();
  });
}

void ScriptRunner::timeUp() {
  if (m_judge) {
    const Verdict verdict = m_judge(true);
    if (verdict.kind == Verdict::met) {
      resume();
    } else {
      failCurrent(verdict.reason);
    }
    return;
  }
  if (!m_awaited) return;
  const RequestPattern awaited = *m_awaited;
  m_awaited.reset();
  if (m_negated) {
    resume();
  } else if (m_checking) {
    failCurrent("not sent within " + std::to_string(m_limit.interval()) + " ms");
  } else {
    reportWaitForMissed(awaited, "within " + std::to_string(m_limit.interval()) + " ms");
    resume();
  }
}

void ScriptRunner::poll() {
  if (!m_judge) return;
  const Verdict verdict = m_judge(false);
  if (verdict.kind == Verdict::met) resume();
  if (verdict.kind == Verdict::failed) failCurrent(verdict.reason);
}

void ScriptRunner::failCurrent(const std::string& reason) {
  if (m_failed) return;
  m_failed = true;
  m_steps.clear();
  m_poll.stop();
  m_limit.stop();
  m_repeat.stop();
  m_repeatDelay.stop();
  const std::string message =
      "!! FAILED line " + std::to_string(m_current.line) + " \"" + m_current.text + "\": " + reason;
  std::cout << message << std::endl;
  std::cerr << "desktop_host: " << message << std::endl;
  QTimer::singleShot(0, [destroyWindow = m_host.destroyWindow] {
    destroyWindow();
    QCoreApplication::exit(3);
  });
}

// The check in hand when the window closed, decided on what came.
ScriptRunner::Verdict ScriptRunner::pendingVerdict() {
  if (m_judge) return m_judge(true);
  // An expect whose request had come would have gone on already.
  if (m_awaited && m_checking && !m_negated) return Verdict::fail("not sent");
  if (m_awaited && !m_checking) reportWaitForMissed(*m_awaited, "before the window closed");
  return Verdict::pass();
}

// A step decided on the messages that came, as when its time is up; none
// for one that needs the window.
std::optional<ScriptRunner::Verdict> ScriptRunner::verdictOnMessages(const ScriptCommand& command) {
  if (std::holds_alternative<NoCommand>(command) || std::holds_alternative<WaitCommand>(command))
    return Verdict::pass();
  if (const auto* waitFor = std::get_if<WaitForCommand>(&command)) {
    if (countOf(waitFor->request, m_requests) == 0)
      reportWaitForMissed(waitFor->request, "before the window closed");
    return Verdict::pass();
  }
  if (const auto* expect = std::get_if<ExpectCommand>(&command)) {
    const bool sent = countOf(expect->request, sinceMark()) > 0;
    if (sent == expect->negated) return Verdict::fail(sent ? "the UI module sent it" : "not sent");
    return Verdict::pass();
  }
  if (const auto* count = std::get_if<ExpectCountCommand>(&command))
    return countVerdict(*count, true);
  if (const auto* apart = std::get_if<ExpectApartCommand>(&command))
    return apartVerdict(*apart, true);
  if (const auto* order = std::get_if<ExpectOrderCommand>(&command))
    return orderVerdict(*order, true);
  return std::nullopt;
}

void ScriptRunner::failAtClose(const ScriptStep& step, const std::string& reason) {
  m_failed = true;
  const std::string message = "!! FAILED line " + std::to_string(step.line) + " \"" + step.text +
                              "\": the window closed first" +
                              (reason.empty() ? "" : " (" + reason + ")");
  std::cout << message << std::endl;
  std::cerr << "desktop_host: " << message << std::endl;
}

void ScriptRunner::reportWaitForMissed(const RequestPattern& awaited, const std::string& when) {
  std::cout << "!! waitFor " << awaited.event << (awaited.arg1 ? ":" : "")
            << awaited.arg1.value_or("") << ": not sent " << when << std::endl;
}

// Asks `judge`, on the event loop, until it finds the check met or failed;
// when `limit` has passed it asks a last time with `timeUp` set, and a
// check still pending then fails.
void ScriptRunner::watch(std::function<Verdict(bool timeUp)> judge, int limit) {
  const Verdict first = judge(false);
  if (first.kind == Verdict::met) return;
  if (first.kind == Verdict::failed) return failCurrent(first.reason);
  m_waiting = true;
  m_judge = [judge = std::move(judge)](bool timeUp) {
    Verdict verdict = judge(timeUp);
    if (timeUp && verdict.kind == Verdict::pending) verdict.kind = Verdict::failed;
    return verdict;
  };
  m_poll.start();
  m_limit.start(limit);
}

// Waits until `check` holds or `limit` has passed; the failure then says
// `failure()`.
void ScriptRunner::waitUntil(std::function<bool()> check, int limit,
                             std::function<std::string()> failure) {
  watch(
      [check = std::move(check), failure = std::move(failure)](bool timeUp) {
        if (check()) return Verdict::pass();
        return timeUp ? Verdict::fail(failure()) : Verdict::notYet();
      },
      limit);
}

ScriptRunner::Verdict ScriptRunner::countVerdict(const ExpectCountCommand& command,
                                                 bool timeUp) const {
  const int count = countOf(command.request, sinceMark());
  const std::string sent = "sent " + std::to_string(count) + (count == 1 ? " time" : " times");
  if (count > command.most) {
    return Verdict::fail(sent + ", more than " + std::to_string(command.most));
  }
  if (!timeUp) return Verdict::notYet();
  if (count < command.least) {
    return Verdict::fail(sent + " within " + std::to_string(command.limitMilliseconds) +
                         " ms, fewer than " + std::to_string(command.least));
  }
  std::cout << "counted " << count << std::endl;
  return Verdict::pass();
}

ScriptRunner::Verdict ScriptRunner::apartVerdict(const ExpectApartCommand& command,
                                                 bool timeUp) const {
  const auto least = leastGap(command.request, sinceMark());
  if (least && least->count() < command.gapMilliseconds) {
    return Verdict::fail("two came " + std::to_string(least->count()) + " ms apart, less than " +
                         std::to_string(command.gapMilliseconds));
  }
  return timeUp ? Verdict::pass() : Verdict::notYet();
}

ScriptRunner::Verdict ScriptRunner::orderVerdict(const ExpectOrderCommand& command,
                                                 bool timeUp) const {
  const std::size_t met = metInOrder(command.requests, sinceMark());
  if (met == command.requests.size()) return Verdict::pass();
  if (!timeUp) return Verdict::notYet();
  const auto name = [](const RequestPattern& pattern) {
    return pattern.event + (pattern.arg1 ? ":" + *pattern.arg1 : "");
  };
  const RequestPattern& missing = command.requests[met];
  return Verdict::fail(name(missing) +
                       (met ? " not sent after " + name(command.requests[met - 1]) : " not sent") +
                       " within " + std::to_string(command.limitMilliseconds) + " ms");
}

void ScriptRunner::expectCount(const ExpectCountCommand& command) {
  watch([this, command](bool timeUp) { return countVerdict(command, timeUp); },
        command.limitMilliseconds);
}

void ScriptRunner::expectApart(const ExpectApartCommand& command) {
  watch([this, command](bool timeUp) { return apartVerdict(command, timeUp); },
        command.limitMilliseconds);
}

void ScriptRunner::expectOrder(const ExpectOrderCommand& command) {
  watch([this, command](bool timeUp) { return orderVerdict(command, timeUp); },
        command.limitMilliseconds);
}

// The window and the point in it where a pointer step acts; none (and the
// step failed) when the widget is not on screen.
std::optional<std::pair<QWindow*, QPoint>> ScriptRunner::locate(const PointerTarget& target) {
  if (target.name.empty()) {
    QWidget* top = m_host.playerWindow();
    if (!top || !top->windowHandle()) return std::nullopt;
    return std::make_pair(top->windowHandle(), QPoint(target.x, target.y));
  }
  QWidget* widget = visibleWidget(target);
  if (!widget || !widget->window()->windowHandle()) return std::nullopt;
  QWidget* top = widget->window();
  return std::make_pair(top->windowHandle(), widget->mapTo(top, widget->rect().center()));
}

// The window system tells a window when the pointer comes into it and
// leaves it; the widget under the pointer then gets its enter event (the
// moves inside a window alone enter nothing the pointer starts on).
void ScriptRunner::pointerInto(QWindow* window, QPoint point) {
  if (m_pointerWindow == window) return;
  if (m_pointerWindow) {
    QEvent leave(QEvent::Leave);
    QSpontaneKeyEvent::setSpontaneous(&leave);
    QCoreApplication::instance()->notify(m_pointerWindow, &leave);
  }
  m_pointerWindow = window;
  QEnterEvent enter(point, point, window->mapToGlobal(point));
  QSpontaneKeyEvent::setSpontaneous(&enter);
  QCoreApplication::instance()->notify(window, &enter);
}

void ScriptRunner::pointer(const PointerCommand& command) {
  const auto where = locate(command.target);
  if (!where) return failCurrent("no visible widget " + targetText(command.target));
  const auto [window, point] = *where;
  // The window system's pointer goes there too: Qt finds the widget under
  // it when a widget shows or hides beneath it, and sends the enter and
  // leave events from that.
  QCursor::setPos(window->screen(), window->mapToGlobal(point));
  pointerInto(window, point);
  switch (command.kind) {
    case PointerCommand::Kind::move:
      QTest::mouseMove(window, point);
      break;
    case PointerCommand::Kind::click:
      QTest::mouseMove(window, point);
      QTest::mouseClick(window, Qt::LeftButton, {}, point);
      break;
    case PointerCommand::Kind::doubleClick:
      QTest::mouseMove(window, point);
      QTest::mouseDClick(window, Qt::LeftButton, {}, point);
      break;
    case PointerCommand::Kind::press:
      QTest::mouseMove(window, point);
      QTest::mousePress(window, Qt::LeftButton, {}, point);
      break;
    case PointerCommand::Kind::release:
      QTest::mouseMove(window, point);
      QTest::mouseRelease(window, Qt::LeftButton, {}, point);
      break;
    case PointerCommand::Kind::wheel: {
      QTest::mouseMove(window, point);
      QWheelEvent wheel(point, window->mapToGlobal(point), QPoint(),
                        QPoint(0, 120 * command.wheelSteps), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      // Delivered as the system delivers it, so that it finds the widget
      // under the pointer and goes up to its parents.
      QSpontaneKeyEvent::setSpontaneous(&wheel);
      QCoreApplication::instance()->notify(window, &wheel);
      break;
    }
  }
}

QWindow* ScriptRunner::keyWindow() {
  if (QWidget* popup = QApplication::activePopupWidget()) return popup->windowHandle();
  if (QWindow* focus = QGuiApplication::focusWindow()) return focus;
  QWidget* top = m_host.playerWindow();
  return top ? top->windowHandle() : nullptr;
}

void ScriptRunner::keyStep(const KeyCommand& command) {
  QWindow* window = keyWindow();
  if (!window) return failCurrent("no window takes keys");
  const auto modifiers = Qt::KeyboardModifiers(command.modifiers);
  const QString text = keyText(command);
  if (command.kind != KeyCommand::Kind::up) {
    qt_handleKeyEvent(window, QEvent::KeyPress, command.key, modifiers, text);
  }
  if (command.kind == KeyCommand::Kind::down) {
    m_held = command;
    m_repeatDelay.start();
    return;
  }
  if (command.kind == KeyCommand::Kind::up && m_held && m_held->key == command.key) {
    m_held.reset();
    m_repeat.stop();
    m_repeatDelay.stop();
  }
  qt_handleKeyEvent(window, QEvent::KeyRelease, command.key, modifiers, text);
}

void ScriptRunner::repeatKey() {
  QWindow* window = keyWindow();
  if (!m_held || !window) return;
  qt_handleKeyEvent(window, QEvent::KeyPress, m_held->key, Qt::KeyboardModifiers(m_held->modifiers),
                    keyText(*m_held), true);
}

void ScriptRunner::windowStep(const WindowCommand& command) {
  QWidget* top = m_host.playerWindow();
  if (!top) return failCurrent("the player window is gone");
  switch (command.kind) {
    case WindowCommand::Kind::maximize:
      top->showMaximized();
      break;
    case WindowCommand::Kind::restore:
      top->showNormal();
      break;
    case WindowCommand::Kind::minimize:
      top->showMinimized();
      break;
    case WindowCommand::Kind::resize:
      top->resize(command.width, command.height);
      break;
    case WindowCommand::Kind::focusOut:
      // Another application takes the keyboard focus.
      QApplication::setActiveWindow(nullptr);
      break;
    case WindowCommand::Kind::focusIn:
      top->raise();
      top->activateWindow();
      QApplication::setActiveWindow(top);
      break;
    case WindowCommand::Kind::close:
      // The close request of the title bar or of Alt+F4.
      top->close();
      break;
  }
}

// Grabs the screen's picture of the window into the last shot and its
// file; the reason when it cannot.
std::optional<std::string> ScriptRunner::grab(const std::string& file) {
  QWidget* top = m_host.playerWindow();
  QScreen* screen = top ? top->screen() : nullptr;
  if (!screen) return "the player window is not on a screen";
  const QRect area = top->geometry();
  // The screen's picture of the window, not the widgets drawn again: what
  // a user sees.
  const QPixmap picture = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  if (picture.isNull()) return "the screen shows no picture of the window";
  m_lastShot = picture.toImage();
  m_lastShotFile = file;
  if (!picture.save(QString::fromStdString(file), "PNG")) return "cannot write " + file;
  return std::nullopt;
}

void ScriptRunner::shot(const ShotCommand& command) {
  if (const auto failure = grab(command.file)) return failCurrent(*failure);
  std::cout << "shot " << command.file << std::endl;
}

void ScriptRunner::expectShot(const ExpectShotCommand& command) {
  if (m_lastShot.isNull()) return failCurrent("no shot was taken before");
  if (command.limitMilliseconds == 0) {
    if (const auto failure = shotFailure(command)) failCurrent(*failure);
    return;
  }
  // Until the screen shows it: each poll grabs the window again (into the
  // last shot's file).
  auto failure = std::make_shared<std::optional<std::string>>(shotFailure(command));
  waitUntil(
      [this, command, failure] {
        if (!*failure) return true;
        *failure = grab(m_lastShotFile);
        if (!*failure) *failure = shotFailure(command);
        return !*failure;
      },
      command.limitMilliseconds,
      [failure, limit = command.limitMilliseconds] {
        return failure->value_or("") + ", still after " + std::to_string(limit) + " ms";
      });
}

// What is wrong with the region of the last shot; none when it shows what
// the check asks.
std::optional<std::string> ScriptRunner::shotFailure(const ExpectShotCommand& command) const {
  QRect region(command.x, command.y, command.width, command.height);
  if (command.widget) {
    const QWidget* widget = visibleWidget(*command.widget);
    QWidget* top = m_host.playerWindow();
    if (!widget || !top || widget->window() != top)
      return "no visible widget " + targetText(*command.widget) + " in the player window";
    region = QRect(widget->mapTo(top, QPoint()), widget->size());
  }
  if (!m_lastShot.rect().contains(region)) return "the region is outside the shot";
  const QColor wanted(command.red, command.green, command.blue);
  const RegionLook look = lookAt(m_lastShot, region, wanted);
  const std::string seen = std::to_string(look.colours) + " colours, mean " +
                           QColor(look.red, look.green, look.blue).name().toStdString() + ", " +
                           std::to_string(look.near) + " of " + std::to_string(look.pixels) +
                           " pixels near " + wanted.name().toStdString();
  // A colour shows when at least 0.5% of the region (and 8 pixels) has it:
  // enough for a line of writing.
  const bool shows = look.near * 200 >= look.pixels && look.near >= 8;
  switch (command.kind) {
    case ExpectShotCommand::Kind::picture:
      if (look.colours < 4) return "no picture there (" + seen + ")";
      break;
    case ExpectShotCommand::Kind::dark:
      if (look.red + look.green + look.blue > 3 * 48) return "not dark (" + seen + ")";
      break;
    case ExpectShotCommand::Kind::colour:
      if (!shows) return "the colour does not show (" + seen + ")";
      break;
    case ExpectShotCommand::Kind::noColour:
      if (shows) return "the colour shows (" + seen + ")";
      break;
  }
  return std::nullopt;
}

void ScriptRunner::expectWidget(const ExpectWidgetCommand& command) {
  const PointerTarget target = command.widget;
  const std::string name = targetText(target);
  switch (command.kind) {
    case ExpectWidgetCommand::Kind::visible:
      waitUntil([this, target] { return fullyShown(visibleWidget(target)); },
                command.limitMilliseconds,
                [name, limit = command.limitMilliseconds] {
                  return name + " not visible within " + std::to_string(limit) + " ms";
                });
      break;
    case ExpectWidgetCommand::Kind::hidden:
      waitUntil([this, target] { return visibleWidget(target) == nullptr; },
                command.limitMilliseconds,
                [name, limit = command.limitMilliseconds] {
                  return name + " still visible after " + std::to_string(limit) + " ms";
                });
      break;
    case ExpectWidgetCommand::Kind::text: {
      const std::string text = command.text;
      waitUntil(
          [this, target, text] {
            const QWidget* widget = visibleWidget(target);
            if (!widget) return false;
            // "TEXT*" asks only for the beginning.
            const std::string shown = widgetText(*widget);
            return text.ends_with('*') ? shown.starts_with(text.substr(0, text.size() - 1))
                                       : shown == text;
          },
          command.limitMilliseconds,
          [this, target, name] {
            const QWidget* widget = visibleWidget(target);
            return widget ? name + " shows \"" + widgetText(*widget) + "\"" : name + " not visible";
          });
      break;
    }
  }
}

void ScriptRunner::cloud(const CloudCommand& command) {
  if (m_cloud.empty()) return failCurrent("no --cloud address was given");
  httplib::Client client(m_cloud);
  client.set_connection_timeout(5);
  httplib::Params params;
  std::string action;
  switch (command.kind) {
    case CloudCommand::Kind::release:
      action = "release";
      params = {{"gate", command.gate}};
      break;
    case CloudCommand::Kind::hold:
      action = "hold";
      params = {{"method", command.method}, {"path", command.path}, {"gate", command.gate}};
      break;
    case CloudCommand::Kind::cut:
      action = "cut";
      params = {{"path", command.path}, {"bytes", std::to_string(command.bytes)}};
      break;
  }
  // The values go in the query: the service reads no form body here.
  std::string path = "/_fake_cloud/" + action;
  char separator = '?';
  for (const auto& [key, value] : params) {
    path += separator + key + "=" + httplib::detail::encode_query_param(value);
    separator = '&';
  }
  const auto reply = client.Post(path);
  if (!reply || reply->status != 200)
    failCurrent("the cloud service did not take it" + (reply ? ": " + reply->body : ""));
}

// One line per visible named widget: "widget NAME CLASS x,y WxH" in its
// window's coordinates, and its text when it has one.
void ScriptRunner::printWidgets() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    std::cout << "window " << top->metaObject()->className() << " " << top->geometry().x() << ","
              << top->geometry().y() << " " << top->width() << "x" << top->height() << std::endl;
    for (QWidget* child : top->findChildren<QWidget*>()) {
      if (!userSees(*child) || child->objectName().isEmpty()) continue;
      const QPoint at = child->mapTo(top, QPoint());
      const std::string text = widgetText(*child);
      std::cout << "widget " << child->objectName().toStdString() << " "
                << child->metaObject()->className() << " " << at.x() << "," << at.y() << " "
                << child->width() << "x" << child->height()
                << (text.empty() ? "" : " \"" + text + "\"") << std::endl;
    }
  }
}

// The steps that act on the window, the UI module or the cloud service:
// the checks after one count the requests from there.
bool ScriptRunner::acts(const ScriptCommand& command) {
  return std::holds_alternative<HostMessage>(command) ||
         std::holds_alternative<PointerCommand>(command) ||
         std::holds_alternative<KeyCommand>(command) ||
         std::holds_alternative<WindowCommand>(command) ||
         std::holds_alternative<CloudCommand>(command) ||
         std::holds_alternative<DestroyCommand>(command);
}

void ScriptRunner::runNext() {
  while (!m_steps.empty() && !m_waiting && !m_failed) {
    m_current = std::move(m_steps.front());
    m_steps.pop_front();
    if (acts(m_current.command)) mark();
    std::visit([this](const auto& step) { run(step); }, m_current.command);
  }
}

// One step of each kind.
void ScriptRunner::run(const NoCommand&) {}

void ScriptRunner::run(const HostMessage& message) {
  m_host.send(message);
}

void ScriptRunner::run(const WaitCommand& wait) {
  m_waiting = true;
  QTimer::singleShot(wait.milliseconds, [this] {
    m_waiting = false;
    runNext();
  });
}

void ScriptRunner::run(const WaitForCommand& waitFor) {
  if (countOf(waitFor.request, m_requests) > 0) return;
  m_waiting = true;
  m_checking = false;
  m_negated = false;
  m_awaited = waitFor.request;
  m_limit.start(waitFor.limitMilliseconds);
}

void ScriptRunner::run(const ExpectCommand& expect) {
  const bool sent = countOf(expect.request, sinceMark()) > 0;
  if (expect.negated && sent) return failCurrent("the UI module sent it");
  if (sent) return;
  m_waiting = true;
  m_checking = true;
  m_negated = expect.negated;
  m_awaited = expect.request;
  m_limit.start(expect.limitMilliseconds);
}

void ScriptRunner::run(const DestroyCommand&) {
  m_host.destroyWindow();
}

void ScriptRunner::run(const PointerCommand& command) {
  pointer(command);
}

void ScriptRunner::run(const KeyCommand& command) {
  keyStep(command);
}

void ScriptRunner::run(const WindowCommand& command) {
  windowStep(command);
}

void ScriptRunner::run(const ShotCommand& command) {
  shot(command);
}

void ScriptRunner::run(const ExpectCountCommand& command) {
  expectCount(command);
}

void ScriptRunner::run(const ExpectApartCommand& command) {
  expectApart(command);
}

void ScriptRunner::run(const ExpectOrderCommand& command) {
  expectOrder(command);
}

void ScriptRunner::run(const ExpectShotCommand& command) {
  expectShot(command);
}

void ScriptRunner::run(const ExpectWidgetCommand& command) {
  expectWidget(command);
}

void ScriptRunner::run(const CloudCommand& command) {
  cloud(command);
}

void ScriptRunner::run(const WidgetsCommand&) {
  printWidgets();
}
QWidget* ScriptRunner::visibleWidget(const PointerTarget& target) const {
  return desktop_host::visibleWidget(m_host.playerWindow(), target);
}

}  // namespace desktop_host

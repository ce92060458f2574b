#pragma once

// The script runner of desktop_host: runs the steps of a script (and of the
// lines typed on standard input) against the player window and the UI module.

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host_profile.h"
#include "script.h"

namespace desktop_host {

// Runs script steps in order; "wait" holds the next ones back on a timer,
// "waitFor" and the checks until the UI module has sent the request they
// name, or the time is up. A failed check ends the run.
class ScriptRunner {
 public:
  // What the runner acts on: the host's player window and its UI module.
  struct Host {
    // Sends a host message to the UI module.
    std::function<void(const HostMessage&)> send;
    // The player window's widget; none once the window is gone.
    std::function<QWidget*()> playerWindow;
    // Destroys the player window, when it is still open.
    std::function<void()> destroyWindow;
  };

  // `cloud` is the address of the local cloud-drive service that "cloud"
  // steps control (empty: none).
  ScriptRunner(std::string cloud, Host host);

  // Runs `step` once the steps before it have run.
  void add(ScriptStep step);

  // At the end of the run: nothing more can come, so the check still
  // waiting and the steps never run are decided on the messages that came,
  // as when their time is up. A step that needs the window (or acts) fails
  // the run: the window went away first.
  void windowGone();

  // Every message of the UI module, in order.
  void seen(std::string_view method, std::string_view argument);

  // Whether a check has failed (the program then ends with 3).
  bool failed() const { return m_failed; }

 private:
  static std::chrono::milliseconds now();
  bool sinceMark(std::size_t index) const;
  std::vector<SeenMessage> sinceMark() const;
  void mark();
  void resume();
  void timeUp();
  void poll();
  void failCurrent(const std::string& reason);

  // What a polled check finds: met (the run goes on), not yet, or failed
  // (with the reason).
  struct Verdict {
    enum Kind { met, pending, failed };
    Kind kind = pending;
    std::string reason;
    static Verdict pass() { return {met, {}}; }
    static Verdict notYet() { return {pending, {}}; }
    static Verdict fail(std::string reason) { return {failed, std::move(reason)}; }
  };

  Verdict pendingVerdict();
  std::optional<Verdict> verdictOnMessages(const ScriptCommand& command);
  void failAtClose(const ScriptStep& step, const std::string& reason);
  static void reportWaitForMissed(const RequestPattern& awaited, const std::string& when);
  void watch(std::function<Verdict(bool timeUp)> judge, int limit);
  void waitUntil(std::function<bool()> check, int limit, std::function<std::string()> failure);
  Verdict countVerdict(const ExpectCountCommand& command, bool timeUp) const;
  Verdict apartVerdict(const ExpectApartCommand& command, bool timeUp) const;
  Verdict orderVerdict(const ExpectOrderCommand& command, bool timeUp) const;
  void expectCount(const ExpectCountCommand& command);
  void expectApart(const ExpectApartCommand& command);
  void expectOrder(const ExpectOrderCommand& command);
  std::optional<std::pair<QWindow*, QPoint>> locate(const PointerTarget& target);
  void pointerInto(QWindow* window, QPoint point);
  void pointer(const PointerCommand& command);
  QWindow* keyWindow();
  void keyStep(const KeyCommand& command);
  void repeatKey();
  void windowStep(const WindowCommand& command);
  std::optional<std::string> grab(const std::string& file);
  void shot(const ShotCommand& command);
  void expectShot(const ExpectShotCommand& command);
  std::optional<std::string> shotFailure(const ExpectShotCommand& command) const;
  void expectWidget(const ExpectWidgetCommand& command);
  void cloud(const CloudCommand& command);
  static void printWidgets();
  static bool acts(const ScriptCommand& command);
  void runNext();
  void run(const NoCommand&);
  void run(const HostMessage& message);
  void run(const WaitCommand& wait);
  void run(const WaitForCommand& waitFor);
  void run(const ExpectCommand& expect);
  void run(const DestroyCommand&);
  void run(const PointerCommand& command);
  void run(const KeyCommand& command);
  void run(const WindowCommand& command);
  void run(const ShotCommand& command);
  void run(const ExpectCountCommand& command);
  void run(const ExpectApartCommand& command);
  void run(const ExpectOrderCommand& command);
  void run(const ExpectShotCommand& command);
  void run(const ExpectWidgetCommand& command);
  void run(const CloudCommand& command);
  void run(const WidgetsCommand&);

  // The widget the target names among the visible ones; none when it is not on screen.
  QWidget* visibleWidget(const PointerTarget& target) const;

  Host m_host;
  bool m_failed = false;
  std::string m_cloud;
  std::deque<ScriptStep> m_steps;
  ScriptStep m_current;
  bool m_waiting = false;
  // The requests and broadcasts the UI module has sent so far, and when the
  // last step that acted ran (the checks count what was sent since): its
  // time and the first message delivered after it (none until all sent
  // before it have come).
  std::vector<SeenMessage> m_requests;
  std::chrono::milliseconds m_markTime{0};
  std::optional<std::size_t> m_markIndex = 0;
  int m_markGeneration = 0;
  QObject m_markContext;  // the marks still posted go with the runner
  // The request a waitFor or an expect waits for.
  std::optional<RequestPattern> m_awaited;
  bool m_checking = false;  // an expect: not meeting it fails the run
  bool m_negated = false;   // an expectNot: meeting it fails the run
  QTimer m_limit;
  // A check polled until it is met or fails.
  std::function<Verdict(bool timeUp)> m_judge;
  QTimer m_poll;
  // The key held down, repeating.
  std::optional<KeyCommand> m_held;
  QTimer m_repeat, m_repeatDelay;
  // The window the pointer is in.
  QPointer<QWindow> m_pointerWindow;
  QImage m_lastShot;
  std::string m_lastShotFile;
};

}  // namespace desktop_host

// desktop_host: plays the desktop application. It loads the host module,
// opens the player window with launch arguments, answers the UI module's
// requests from a profile, prints every message both ways, sends host
// messages from a script and from standard input, and pumps the event loop
// until the window is gone.
//
//   desktop_host --project <folder> [--arg key=value]... [--profile <file>]
//                [--script <file>] [--cloud <http://127.0.0.1:port>]
//                [--module <libwin_tulo_module.so>]
//                [--title <text>] [--icon <file>] [--x N] [--y N]
//                [--width N] [--height N] [--screenshot <file.png>]
//                [--screenshot-on EVENT[:ARG1]] [--screenshot-after MS]
//                [--probe <file>]
//
// With --screenshot the host grabs the player window MS (default 1000) after
// the first request of the UI module whose event is EVENT (default
// "player.onStart", playback started) and, when ARG1 is given, whose data's
// "arg1" is ARG1; it writes the grab as a PNG, closes the window and exits 0
// (1 when the picture cannot be written).
//
// The script's steps are checked before the window opens: a bad line ends
// the program with 2. A failed check ends it with 3 ("!! FAILED line N ...").
// --cloud names the local cloud-drive service that "cloud" steps control.
//
// With --probe a timer on the window's thread (the engine's) fires every
// 4 ms and writes to the file each time it came late, as a line "END GAP":
// the wall-clock time in milliseconds since the epoch when it fired and the
// milliseconds since it fired before; a gap longer than the interval is how
// long the thread was held (benchmarks read it).
//
// Output lines: "<- method argument" (from the UI module), "-> method
// argument" (to it), "!! ..." (a malformed message or a problem).

#include <dlfcn.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host_profile.h"
#include "script.h"
#include "script_runner.h"
#include "win_tulo_module.h"

namespace desktop_host {
namespace {

struct ModuleApi {
  decltype(&OpenTuloModuleWindowUTF8) open = nullptr;
  decltype(&DestroyTuloModuleWindow) destroy = nullptr;
  decltype(&GetTuloModuleWindowHandle) handle = nullptr;
  decltype(&InvokeMethod) invoke = nullptr;
  decltype(&AttachCallback) attach = nullptr;
};

struct Options {
  std::string project;
  std::vector<std::string> args;
  std::string profile;
  std::string script;
  std::string cloud;
  std::string module;
  std::string title = "player";
  std::string icon;
  std::string screenshot;
  std::string screenshotOn = kPlayerStartEvent;
  std::string screenshotAfter = "1000";
  std::string probe;
  int x = 100, y = 100, width = 1200, height = 678;
};

// The one host of this process; the callback reaches it through here.
ModuleApi g_api;
void* g_window = nullptr;
HostProfile g_profile = HostProfile::defaults();
std::string g_screenshot;  // where the grab goes; empty: no grab
bool g_grabScheduled = false;
std::optional<int> g_grabResult;  // the exit code once the grab ran

void print(const char* direction, std::string_view method, std::string_view argument) {
  std::cout << direction << ' ' << method << ' ' << argument << std::endl;
}

void send(const HostMessage& message) {
  if (!g_window) return;
  print("->", message.method, message.argument);
  g_api.invoke(g_window, message.method.c_str(), message.argument.c_str());
}

// The player window's widget; none once the window is gone.
QWidget* playerWindow() {
  return g_window ? QWidget::find(reinterpret_cast<WId>(g_api.handle(g_window))) : nullptr;
}

// Destroys the player window, when it is still open.
void destroyWindow() {
  if (g_window) g_api.destroy(std::exchange(g_window, nullptr));
}

// The request that schedules the grab, and how long after it the window is
// grabbed (by default 1 s after playback started: the first frames are on
// screen by then, and the idle tracker (3 s) has not hidden the tool bars
// yet).
struct GrabTrigger {
  RequestPattern request;
  int afterMs = 1000;
};
GrabTrigger g_trigger;

// "EVENT" or "EVENT:ARG1" and a count of milliseconds; none when malformed.
std::optional<GrabTrigger> parseTrigger(const std::string& on, const std::string& after) {
  const auto request = parseRequestPattern(on);
  if (!request) return std::nullopt;
  if (after.empty() || after.size() > 7 ||
      after.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return GrabTrigger{*request, std::stoi(after)};
}

// Grabs the window into the screenshot file, closes it and ends the loop.
void grabAndClose() {
  QWidget* widget = playerWindow();
  int code = 0;
  if (!widget) {
    std::cerr << "desktop_host: the player window has no widget to grab" << std::endl;
    code = 1;
  } else if (!widget->grab().save(QString::fromStdString(g_screenshot), "PNG")) {
    std::cerr << "desktop_host: cannot write the screenshot " << g_screenshot << std::endl;
    code = 1;
  } else {
    std::cout << "screenshot " << g_screenshot << std::endl;
  }
  g_grabResult = code;
  destroyWindow();
  QCoreApplication::exit(code);
}

// Schedules the grab once, at the first request that meets the trigger.
void watchForPlaybackStart(std::string_view method, std::string_view argument) {
  if (g_screenshot.empty() || g_grabScheduled || !matches(g_trigger.request, method, argument))
    return;
  g_grabScheduled = true;
  QTimer::singleShot(g_trigger.afterMs, grabAndClose);
}

// The script runner of this process; the module's callback reaches it
// through here.
ScriptRunner* g_runner = nullptr;

void onModuleCall(const char* method, const char* argument) {
  print("<-", method, argument);
  watchForPlaybackStart(method, argument);
  const auto reply = g_profile.answer(method, argument);
  if (!reply) {
    std::cout << "!! malformed " << method << ": " << reply.error() << std::endl;
    return;
  }
  if (*reply) send(**reply);
  if (g_runner) g_runner->seen(method, argument);
}

constexpr const char* kHeadlessHint =
    "desktop_host: no display could be opened; to run without one, set "
    "QT_QPA_PLATFORM=offscreen";

// Qt ends the process when no display can be opened (no platform plugin could
// start): say how to run headless, then leave with exit code 1.
void onQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
  std::cerr << message.toStdString() << std::endl;
  if (type != QtFatalMsg || !message.contains("platform plugin")) return;
  std::cerr << kHeadlessHint << std::endl;
  std::_Exit(1);
}

bool loadModule(const std::string& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::cerr << "desktop_host: cannot load " << path << ": " << dlerror() << std::endl;
    return false;
  }
  const auto bind = [library](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
    return function != nullptr;
  };
  if (!bind(g_api.open, "OpenTuloModuleWindowUTF8") ||
      !bind(g_api.destroy, "DestroyTuloModuleWindow") ||
      !bind(g_api.handle, "GetTuloModuleWindowHandle") || !bind(g_api.invoke, "InvokeMethod") ||
      !bind(g_api.attach, "AttachCallback")) {
    std::cerr << "desktop_host: " << path << " lacks an export" << std::endl;
    return false;
  }
  return true;
}

std::string defaultModulePath(const char* argv0) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  const auto folder = error ? std::filesystem::path(argv0).parent_path() : self.parent_path();
  return (folder / ".." / "lib" / "libwin_tulo_module.so").lexically_normal().string();
}

bool parseOptions(int argc, char** argv, Options& options) {
  const std::map<std::string, std::string*> texts{{"--project", &options.project},
                                                  {"--profile", &options.profile},
                                                  {"--script", &options.script},
                                                  {"--cloud", &options.cloud},
                                                  {"--module", &options.module},
                                                  {"--title", &options.title},
                                                  {"--icon", &options.icon},
                                                  {"--screenshot", &options.screenshot},
                                                  {"--screenshot-on", &options.screenshotOn},
                                                  {"--screenshot-after", &options.screenshotAfter},
                                                  {"--probe", &options.probe}};
  const std::map<std::string, int*> numbers{{"--x", &options.x},
                                            {"--y", &options.y},
                                            {"--width", &options.width},
                                            {"--height", &options.height}};
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "desktop_host: " << name << " needs a value" << std::endl;
      return false;
    }
    const std::string value = argv[++i];
    if (name == "--arg") {
      options.args.push_back(value);
    } else if (const auto text = texts.find(name); text != texts.end()) {
      *text->second = value;
    } else if (const auto number = numbers.find(name); number != numbers.end()) {
      try {
        *number->second = std::stoi(value);
      } catch (const std::exception&) {
        std::cerr << "desktop_host: " << name << " needs a number" << std::endl;
        return false;
      }
    } else {
      std::cerr << "desktop_host: unknown option " << name << std::endl;
      return false;
    }
  }
  if (options.project.empty()) {
    std::cerr << "desktop_host: --project <folder> is required" << std::endl;
    return false;
  }
  const auto trigger = parseTrigger(options.screenshotOn, options.screenshotAfter);
  if (!trigger) {
    std::cerr << "desktop_host: --screenshot-on needs EVENT or EVENT:ARG1 and "
                 "--screenshot-after a number of milliseconds"
              << std::endl;
    return false;
  }
  g_trigger = *trigger;
  return true;
}

// The engine thread's probe: a timer whose late firings say how long the
// thread was held; gaps at least kProbeReportMs long are written.
constexpr int kProbeIntervalMs = 4;
constexpr double kProbeReportMs = 6.0;

void startProbe(std::shared_ptr<std::ofstream> out) {
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setTimerType(Qt::PreciseTimer);
  auto last =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  QObject::connect(timer, &QTimer::timeout, [out, last] {
    const auto now = std::chrono::steady_clock::now();
    const double gap = std::chrono::duration<double, std::milli>(now - *last).count();
    *last = now;
    if (gap < kProbeReportMs) return;
    const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    *out << std::fixed << static_cast<double>(wall.count()) / 1000.0 << ' ' << gap << std::endl;
  });
  timer->start(kProbeIntervalMs);
}

// A line of standard input as a step.
ScriptStep inputStep(std::string line) {
  static int number = 0;
  ScriptCommand command = parseScriptLine(line);
  return ScriptStep{++number, std::move(line), std::move(command)};
}

// Feeds standard input to the script runner line by line.
void watchStandardInput(ScriptRunner& runner) {
  auto* notifier =
      new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, QCoreApplication::instance());
  auto pending = std::make_shared<std::string>();
  QObject::connect(notifier, &QSocketNotifier::activated, [notifier, pending, &runner] {
    char buffer[4096];
    const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
    if (count <= 0) {
      notifier->setEnabled(false);
      if (!pending->empty()) runner.add(inputStep(std::exchange(*pending, {})));
      return;
    }
    pending->append(buffer, static_cast<std::size_t>(count));
    for (auto end = pending->find('\n'); end != std::string::npos; end = pending->find('\n')) {
      std::string line = pending->substr(0, end);
      pending->erase(0, end + 1);
      runner.add(inputStep(std::move(line)));
    }
  });
}

int run(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) return 2;
  if (!options.profile.empty()) {
    auto profile = HostProfile::load(options.profile);
    if (!profile) {
      std::cerr << "desktop_host: " << profile.error() << std::endl;
      return 2;
    }
    g_profile = std::move(*profile);
  }
  // The UI module's stored preferences go to the profile's configuration
  // folder, so that one run leaves nothing behind for the next.
  if (const auto folder = g_profile.configFolder()) {
    std::error_code error;
    const auto path = std::filesystem::absolute(
        std::filesystem::path(options.profile).parent_path() / *folder, error);
    std::filesystem::create_directories(path, error);
    if (error) {
      std::cerr << "desktop_host: cannot make the configuration folder " << path << std::endl;
      return 2;
    }
    setenv("XDG_CONFIG_HOME", path.c_str(), 1);
  }
  std::vector<ScriptStep> steps;
  if (!options.script.empty()) {
    std::ifstream file(options.script);
    if (!file) {
      std::cerr << "desktop_host: cannot read the script " << options.script << std::endl;
      return 2;
    }
    std::stringstream text;
    text << file.rdbuf();
    auto parsed = parseScript(text.str());
    if (!parsed) {
      std::cerr << "desktop_host: " << options.script << ": " << parsed.error() << std::endl;
      return 2;
    }
    steps = std::move(*parsed);
  }
  std::shared_ptr<std::ofstream> probe;
  if (!options.probe.empty()) {
    probe = std::make_shared<std::ofstream>(options.probe);
    if (!*probe) {
      std::cerr << "desktop_host: cannot write the probe file " << options.probe << std::endl;
      return 2;
    }
  }
  g_screenshot = options.screenshot;
  if (!loadModule(options.module.empty() ? defaultModulePath(argv[0]) : options.module)) return 1;
  qInstallMessageHandler(onQtMessage);

  std::vector<const char*> launchArgs;
  for (const auto& arg : options.args) launchArgs.push_back(arg.c_str());
  g_window = g_api.open(options.title.c_str(), options.icon.c_str(), options.x, options.y,
                        options.width, options.height, /*quit_on_close=*/1, options.project.c_str(),
                        launchArgs.empty() ? nullptr : launchArgs.data(),
                        static_cast<int32_t>(launchArgs.size()));
  if (!g_window) {
    std::cerr << "desktop_host: the player window could not be opened" << std::endl;
    return 1;
  }
  g_api.attach(g_window, onModuleCall);
  std::cout << "window " << g_api.handle(g_window) << " open" << std::endl;
  if (probe) startProbe(std::move(probe));

  // The script starts once the loop runs, after the UI module has started.
  ScriptRunner runner(options.cloud,
                      {.send = send, .playerWindow = playerWindow, .destroyWindow = destroyWindow});
  g_runner = &runner;
  QTimer::singleShot(0, [&runner, steps = std::move(steps)]() mutable {
    for (auto& step : steps) runner.add(std::move(step));
    watchStandardInput(runner);
  });

  const int loopCode = QCoreApplication::exec();
  runner.windowGone();
  g_runner = nullptr;
  const int code = runner.failed() ? 3 : g_grabResult.value_or(loopCode);
  std::cout << "window closed, exit " << code << std::endl;
  destroyWindow();
  return code;
}

}  // namespace
}  // namespace desktop_host

int main(int argc, char** argv) {
  return desktop_host::run(argc, argv);
}

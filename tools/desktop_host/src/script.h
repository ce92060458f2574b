#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host_profile.h"

namespace desktop_host {

// A request of the UI module named by its event and, optionally, by its
// data's "arg1": written "EVENT" or "EVENT:ARG1".
struct RequestPattern {
  std::string event;
  std::optional<std::string> arg1;
  friend bool operator==(const RequestPattern&, const RequestPattern&) = default;
};

// None when the event or the "arg1" part is empty.
std::optional<RequestPattern> parseRequestPattern(std::string_view text);
// Whether a message of the UI module is a "base_req" or a "base_broadcast"
// that `pattern` names.
bool matches(const RequestPattern& pattern, std::string_view method, std::string_view argument);

// A message of the UI module and when it was sent.
struct SeenMessage {
  std::string method, argument;
  std::chrono::milliseconds at{0};  // since the epoch
};
// The UI module's message with the time it was sent: the time its id begins
// with (milliseconds since the epoch, 13 digits, before a random part), else
// `arrived` (delivery is queued, so arrival times can bunch up).
SeenMessage seenMessage(std::string_view method, std::string_view argument,
                        std::chrono::milliseconds arrived);
// How many of `messages` `pattern` names.
int countOf(const RequestPattern& pattern, std::span<const SeenMessage> messages);
// The least time between two of `messages` that `pattern` names; none when
// fewer than two are.
std::optional<std::chrono::milliseconds> leastGap(const RequestPattern& pattern,
                                                  std::span<const SeenMessage> messages);
// How many of `patterns`, from the first, `messages` meet in that order.
std::size_t metInOrder(const std::vector<RequestPattern>& patterns,
                       std::span<const SeenMessage> messages);

// The steps of a host script (the README lists them with their forms).
// Empty lines and lines starting with "#" do nothing.
struct WaitCommand {
  int milliseconds = 0;
  friend bool operator==(const WaitCommand&, const WaitCommand&) = default;
};
struct WaitForCommand {
  static constexpr int kDefaultLimitMilliseconds = 30000;
  RequestPattern request;
  int limitMilliseconds = kDefaultLimitMilliseconds;
  friend bool operator==(const WaitForCommand&, const WaitForCommand&) = default;
};
struct DestroyCommand {
  friend bool operator==(const DestroyCommand&, const DestroyCommand&) = default;
};
struct NoCommand {
  friend bool operator==(const NoCommand&, const NoCommand&) = default;
};

// Where a pointer step acts: the centre of the visible widget whose
// objectName is `name` (the `index`-th of several, in the order of the widget
// tree), or a point in the player window's coordinates.
struct PointerTarget {
  std::string name;  // empty: the point
  int index = 0;
  int x = 0, y = 0;
  friend bool operator==(const PointerTarget&, const PointerTarget&) = default;
};
struct PointerCommand {
  // press and release: the left button goes down or up there (a drag is a
  // press, moves and a release).
  enum class Kind { move, click, doubleClick, wheel, press, release };
  Kind kind = Kind::move;
  PointerTarget target;
  int wheelSteps = 0;  // wheel: notches, positive away from the user
  friend bool operator==(const PointerCommand&, const PointerCommand&) = default;
};

// A key by its name ("Space", "Left", "Ctrl+A"): the Qt key code and the
// modifiers (Qt::KeyboardModifiers bits).
struct KeyCommand {
  enum class Kind { press, down, up };  // press: down and up
  Kind kind = Kind::press;
  int key = 0;
  int modifiers = 0;
  std::string name;
  friend bool operator==(const KeyCommand&, const KeyCommand&) = default;
};

// What the window manager does to the player window on the user's behalf.
struct WindowCommand {
  enum class Kind { maximize, restore, minimize, resize, focusOut, focusIn, close };
  Kind kind = Kind::maximize;
  int width = 0, height = 0;  // resize
  friend bool operator==(const WindowCommand&, const WindowCommand&) = default;
};

// Grabs the screen's picture of the player window into a PNG.
struct ShotCommand {
  std::string file;
  friend bool operator==(const ShotCommand&, const ShotCommand&) = default;
};

// The UI module sends (or, negated, does not send) the request within the
// time, counted among the requests since the last step that acted.
struct ExpectCommand {
  static constexpr int kDefaultLimitMilliseconds = 5000;
  RequestPattern request;
  int limitMilliseconds = kDefaultLimitMilliseconds;
  bool negated = false;
  friend bool operator==(const ExpectCommand&, const ExpectCommand&) = default;
};

// The UI module sends the request between `least` and `most` times within
// the time, counted as for ExpectCommand; one more than `most` fails at once.
struct ExpectCountCommand {
  RequestPattern request;
  int least = 0, most = 0;
  int limitMilliseconds = 0;
  friend bool operator==(const ExpectCountCommand&, const ExpectCountCommand&) = default;
};

// Any two of the requests the UI module sends within the time come at least
// `gapMilliseconds` apart, counted as for ExpectCommand (a rate limit).
struct ExpectApartCommand {
  RequestPattern request;
  int gapMilliseconds = 0;
  int limitMilliseconds = 0;
  friend bool operator==(const ExpectApartCommand&, const ExpectApartCommand&) = default;
};

// The UI module sends the requests in this order (others may come between)
// within the time, counted as for ExpectCommand.
struct ExpectOrderCommand {
  static constexpr int kDefaultLimitMilliseconds = 5000;
  std::vector<RequestPattern> requests;
  int limitMilliseconds = kDefaultLimitMilliseconds;
  friend bool operator==(const ExpectOrderCommand&, const ExpectOrderCommand&) = default;
};

// A widget's state, met within the time: visible, hidden (no visible widget
// of the name) or showing a text.
struct ExpectWidgetCommand {
  static constexpr int kDefaultLimitMilliseconds = 3000;
  enum class Kind { visible, hidden, text };
  Kind kind = Kind::visible;
  PointerTarget widget;
  std::string text;
  int limitMilliseconds = kDefaultLimitMilliseconds;
  friend bool operator==(const ExpectWidgetCommand&, const ExpectWidgetCommand&) = default;
};

// A region of the last shot (window coordinates) shows a picture (several
// distinct colours), is dark, shows a colour (some of its pixels have about
// that colour) or does not.
struct ExpectShotCommand {
  enum class Kind { picture, dark, colour, noColour };
  Kind kind = Kind::picture;
  int x = 0, y = 0, width = 0, height = 0;
  int red = 0, green = 0, blue = 0;  // colour, noColour
  // When named: the region is where this widget is now.
  std::optional<PointerTarget> widget;
  // More than 0: the window is grabbed again until the region shows it, at
  // most this long.
  int limitMilliseconds = 0;
  friend bool operator==(const ExpectShotCommand&, const ExpectShotCommand&) = default;
};

// A control of the local cloud-drive service: release a gate, hold a
// route's answers behind a gate, or cut transfers of a media file after a
// number of bytes.
struct CloudCommand {
  enum class Kind { release, hold, cut };
  Kind kind = Kind::release;
  std::string gate;
  std::string method, path;  // hold: the route; cut: the media path
  long long bytes = 0;       // cut
  friend bool operator==(const CloudCommand&, const CloudCommand&) = default;
};

// Prints the visible widgets that have an objectName (for writing scripts).
struct WidgetsCommand {
  friend bool operator==(const WidgetsCommand&, const WidgetsCommand&) = default;
};

using ScriptCommand =
    std::variant<NoCommand, HostMessage, WaitCommand, WaitForCommand, DestroyCommand,
                 PointerCommand, KeyCommand, WindowCommand, ShotCommand, ExpectCommand,
                 ExpectCountCommand, ExpectApartCommand, ExpectOrderCommand, ExpectWidgetCommand,
                 ExpectShotCommand, CloudCommand, WidgetsCommand>;

// One line of a script file: a step, or an error saying what is wrong with
// it. Host messages are written "send METHOD [TEXT]", or with the bridge's
// own method names ("base_req TEXT", "base_res TEXT", "base_broadcast TEXT").
std::expected<ScriptCommand, std::string> parseStep(std::string_view line);

// A step with the line it came from.
struct ScriptStep {
  int line = 0;
  std::string text;
  ScriptCommand command;
};
// Every line of a script file; the first bad line refuses the whole script,
// with "line N: " and the reason.
std::expected<std::vector<ScriptStep>, std::string> parseScript(std::string_view text);

// One line of standard input: a step, or else the message "<method>
// [<argument text>]" to the UI module (so that anything typed reaches it).
ScriptCommand parseScriptLine(std::string_view line);

}  // namespace desktop_host

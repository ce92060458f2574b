/*
 * Turns the text of a host script into typed commands, and checks the UI module's recorded
 * messages against request patterns. parseScript cuts the text into lines and hands each to
 * parseStep, which splits off the first word, looks it up in parsers() and passes that parser the
 * word and the trimmed rest; parseScriptLine takes the same path for a single line. The parsers
 * work on views into the line and copy what a command keeps into its own strings, so a command may
 * outlive the text. A step that can't be read comes back as a std::unexpected usage text built by
 * refuse(). On the message side, countOf, leastGap and metInOrder all rest on matches(), and
 * leastGap also uses the times seenMessage works out. The static tables are filled on first use
 * and are const afterwards.
 */
#include "script.h"

#include <QtCore/qnamespace.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

namespace desktop_host {

namespace {

// The result is a view into the caller's text, so it lives no longer than that text. "\r" counts
// as blank, which lets lines that end in "\r\n" parse like the others.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The words of a text, split at blanks.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> found;
  // Trimming at the start of each round drops the blanks before the next word, so runs of blanks
  // give no empty words, and a text of blanks alone gives an empty list.
  while (!(text = trim(text)).empty()) {
    const auto blank = text.find_first_of(" \t");
    found.push_back(text.substr(0, blank));
    if (blank == std::string_view::npos) break;
    text = text.substr(blank);
  }
  return found;
}

// The whole text has to be the number: "12x", " 12" and "+12" give none, as does a value too large
// for Number. A leading minus is read, so callers that need 0 or more check the sign themselves.
template <class Number>
std::optional<Number> number(std::string_view text) {
  Number value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// A count of milliseconds, 0 or more; none when the text is anything else.
std::optional<int> milliseconds(std::string_view text) {
  // Also used for other values that may not be negative: a widget's index, the bounds of a count
  // and the gap of expectApart.
  const auto value = number<int>(text);
  if (!value || *value < 0) return std::nullopt;
  return value;
}

std::unexpected<std::string> refuse(std::string text) {
  return std::unexpected(std::move(text));
}

// The word of each kind of a step.
template <class Kind>
using KindWords = std::initializer_list<std::pair<std::string_view, Kind>>;

// A step's command of the kind its word names, and the words after it.
template <class Command>
std::pair<Command, std::vector<std::string_view>> commandAndWords(
    std::string_view word, std::string_view rest, KindWords<typename Command::Kind> kinds) {
  // A word missing from `kinds` silently gets the first kind, so a word added to parsers() has to
  // be added to its parser's list too. The list must not be empty.
  Command command;
  command.kind = kinds.begin()->second;
  for (const auto& [name, kind] : kinds) {
    if (name == word) command.kind = kind;
  }
  return {std::move(command), words(rest)};
}

// The last word as a number, taken off `args`; none (and `args` left as it
// is) when there is no such word.
std::optional<int> takeLastNumber(std::vector<std::string_view>& args) {
  // The sign isn't checked here; -3 is a good answer for wheel, while callers that want a time
  // refuse it.
  const auto value = args.empty() ? std::nullopt : number<int>(args.back());
  if (value) args.pop_back();
  return value;
}

// "NAME", "NAME#INDEX" or "X Y".
std::optional<PointerTarget> target(const std::vector<std::string_view>& args) {
  // Two words are a point and leave `name` empty, which is how a point is told from a widget;
  // negative coordinates are accepted. Any count of words other than one or two is refused.
  PointerTarget found;
  if (args.size() == 2) {
    const auto x = number<int>(args[0]);
    const auto y = number<int>(args[1]);
    if (!x || !y) return std::nullopt;
    found.x = *x;
    found.y = *y;
    return found;
  }
  if (args.size() != 1) return std::nullopt;
  std::string_view name = args[0];
  // "Button#2" becomes the name "Button" and index 2; without "#" the index stays 0. "Button#" and
  // "Button#-1" are refused.
  if (const auto hash = name.find('#'); hash != std::string_view::npos) {
    const auto index = milliseconds(name.substr(hash + 1));
    if (!index) return std::nullopt;
    found.index = *index;
    name = name.substr(0, hash);
  }
  // A bare number is refused as a name, so "click 100" with its Y forgotten is an error and not a
  // search for a widget called "100".
  if (name.empty() || number<int>(name)) return std::nullopt;
  found.name = std::string(name);
  return found;
}

// std::less<> lets find() take a string_view without building a std::string first.
const std::map<std::string, int, std::less<>>& keyNames() {
  static const std::map<std::string, int, std::less<>> names = [] {
    std::map<std::string, int, std::less<>> table{
        {"Space", Qt::Key_Space},        {"Enter", Qt::Key_Return},
        {"Return", Qt::Key_Return},      {"KeypadEnter", Qt::Key_Enter},
        {"Escape", Qt::Key_Escape},      {"Esc", Qt::Key_Escape},
        {"Tab", Qt::Key_Tab},            {"Backspace", Qt::Key_Backspace},
        {"Delete", Qt::Key_Delete},      {"Home", Qt::Key_Home},
        {"End", Qt::Key_End},            {"Left", Qt::Key_Left},
        {"Right", Qt::Key_Right},        {"Up", Qt::Key_Up},
        {"Down", Qt::Key_Down},          {"PageUp", Qt::Key_PageUp},
        {"PageDown", Qt::Key_PageDown},
    };
    // Qt numbers its function keys in a row, so F5 is Qt::Key_F1 + 4.
    for (int i = 1; i <= 12; ++i) table["F" + std::to_string(i)] = Qt::Key_F1 + i - 1;
    // Qt's codes for letters and digits equal their ASCII codes, with letters in upper case. Names
    // match exactly, so "Ctrl+A" is known and "Ctrl+a" is not.
    for (char c = 'A'; c <= 'Z'; ++c) table[std::string(1, c)] = c;
    for (char c = '0'; c <= '9'; ++c) table[std::string(1, c)] = c;
    return table;
  }();
  return names;
}

// "Ctrl+Shift+Left" and the like.
std::optional<KeyCommand> key(std::string_view name) {
  static const std::array<std::pair<std::string_view, int>, 4> modifiers{{
      {"Ctrl+", Qt::ControlModifier},
      {"Alt+", Qt::AltModifier},
      {"Shift+", Qt::ShiftModifier},
      {"Meta+", Qt::MetaModifier},
  }};
  KeyCommand command;
  // The full name is kept before the prefixes are cut off `name` below.
  command.name = std::string(name);
  // Passes repeat until one strips nothing, so modifiers may come in any order: "Shift+Ctrl+A"
  // loses "Shift+" in the first pass, since "Ctrl+" was tried before it, and "Ctrl+" in the
  // second, which leaves "A" for the lookup.
  for (bool more = true; more;) {
    more = false;
    for (const auto& [prefix, bit] : modifiers) {
      if (name.size() > prefix.size() && name.starts_with(prefix)) {
        command.modifiers |= bit;
        name.remove_prefix(prefix.size());
        more = true;
      }
    }
  }
  const auto found = keyNames().find(name);
  if (found == keyNames().end()) return std::nullopt;
  command.key = found->second;
  return command;
}

// "#RRGGBB".
bool colour(std::string_view text, ExpectShotCommand& command) {
  // `command` is written after all three channels are read, so a refused text leaves it unchanged.
  // "#FF8000" is read as the pairs "FF", "80" and "00", giving 255, 128 and 0.
  if (text.size() != 7 || text[0] != '#') return false;
  int channels[3];
  for (int i = 0; i < 3; ++i) {
    const auto part = text.substr(1 + 2 * i, 2);
    const auto [end, error] = std::from_chars(part.data(), part.data() + 2, channels[i], 16);
    // The end check refuses a pair such as "1G", where from_chars stops after the first digit
    // without an error.
    if (error != std::errc() || end != part.data() + 2) return false;
  }
  command.red = channels[0];
  command.green = channels[1];
  command.blue = channels[2];
  return true;
}

using Parser = std::expected<ScriptCommand, std::string> (*)(std::string_view word,
                                                              std::string_view rest);

// `rest` is read as one number, so a second word makes the step fail.
std::expected<ScriptCommand, std::string> parseWait(std::string_view, std::string_view rest) {
  if (const auto pause = milliseconds(rest)) return WaitCommand{*pause};
  return refuse("wait needs a number of milliseconds");
}

// "EVENT[:ARG1] [MS]" with `limit` when MS is left out (none: MS required).
std::optional<std::pair<RequestPattern, int>> patternAndLimit(std::string_view rest,
                                                              std::optional<int> limit) {
  const auto args = words(rest);
  if (args.empty() || args.size() > 2) return std::nullopt;
  const auto pattern = parseRequestPattern(args[0]);
  // A second word that is no number of milliseconds replaces the default with none, so "waitFor
  // EVENT soon" is refused instead of waiting the default time.
  if (args.size() == 2) limit = milliseconds(args[1]);
  if (!pattern || !limit) return std::nullopt;
  return std::make_pair(*pattern, *limit);
}

std::expected<ScriptCommand, std::string> parseWaitFor(std::string_view, std::string_view rest) {
  const auto found = patternAndLimit(rest, WaitForCommand::kDefaultLimitMilliseconds);
  if (!found) return refuse("waitFor needs EVENT or EVENT:ARG1 and optionally milliseconds");
  return WaitForCommand{found->first, found->second};
}

std::expected<ScriptCommand, std::string> parseExpect(std::string_view word,
                                                      std::string_view rest) {
  // expectNot passes no default limit, which makes patternAndLimit refuse the step when its
  // milliseconds are left out.
  const bool negated = word == "expectNot";
  const auto found = patternAndLimit(
      rest, negated ? std::nullopt : std::optional(ExpectCommand::kDefaultLimitMilliseconds));
  if (!found) {
    return refuse(negated ? "expectNot needs EVENT or EVENT:ARG1 and milliseconds"
                          : "expect needs EVENT or EVENT:ARG1 and optionally milliseconds");
  }
  return ExpectCommand{found->first, found->second, negated};
}

// "N" or "MIN..MAX".
std::optional<std::pair<int, int>> countRange(std::string_view text) {
  // "2..4" gives 2 and 4. Without dots the whole text is the least count and serves as the most
  // too, so "3" means exactly 3 and "0" means not at all. "4..2", "..4" and "2.." are refused.
  const auto dots = text.find("..");
  const auto least = milliseconds(text.substr(0, dots));
  const auto most = dots == std::string_view::npos ? least : milliseconds(text.substr(dots + 2));
  if (!least || !most || *most < *least) return std::nullopt;
  return std::make_pair(*least, *most);
}

// "EVENT[:ARG1] WORD MS": the request, the word between and the milliseconds.
struct PatternWordLimit {
  RequestPattern pattern;
  // A view into the script line, to be used up before that line goes away.
  std::string_view word;
  int limit = 0;
};
// The middle word isn't checked here: parseExpectCount reads it as a count or range,
// parseExpectApart as a gap in milliseconds.
std::optional<PatternWordLimit> patternWordAndLimit(std::string_view rest) {
  const auto args = words(rest);
  if (args.size() != 3) return std::nullopt;
  const auto pattern = parseRequestPattern(args[0]);
  const auto limit = milliseconds(args[2]);
  if (!pattern || !limit) return std::nullopt;
  return PatternWordLimit{*pattern, args[1], *limit};
}

std::expected<ScriptCommand, std::string> parseExpectCount(std::string_view,
                                                           std::string_view rest) {
  const auto found = patternWordAndLimit(rest);
  const auto range = found ? countRange(found->word) : std::nullopt;
  if (!range) {
    return refuse(
        "expectCount needs EVENT or EVENT:ARG1, a count (N or MIN..MAX) and milliseconds");
  }
  return ExpectCountCommand{found->pattern, range->first, range->second, found->limit};
}

std::expected<ScriptCommand, std::string> parseExpectApart(std::string_view,
                                                           std::string_view rest) {
  const auto found = patternWordAndLimit(rest);
  const auto gap = found ? milliseconds(found->word) : std::nullopt;
  if (!gap) return refuse("expectApart needs EVENT or EVENT:ARG1, the least gap and milliseconds");
  return ExpectApartCommand{found->pattern, *gap, found->limit};
}

std::expected<ScriptCommand, std::string> parseExpectOrder(std::string_view,
                                                           std::string_view rest) {
  auto args = words(rest);
  ExpectOrderCommand command;
  // The limit has to come off before the patterns are read, since a number would itself pass as an
  // event name. For "A B 2000" this leaves A and B with a limit of 2000; without a number the
  // command's default stays.
  if (const auto limit = takeLastNumber(args)) command.limitMilliseconds = *limit;
  for (const auto arg : args) {
    const auto pattern = parseRequestPattern(arg);
    // Stopping at a bad pattern leaves fewer requests than words, which the size comparison below
    // turns into a refusal.
    if (!pattern) break;
    command.requests.push_back(*pattern);
  }
  if (command.requests.size() < 2 || command.requests.size() != args.size() ||
      command.limitMilliseconds < 0)
    return refuse("expectOrder needs two or more EVENT or EVENT:ARG1 and optionally milliseconds");
  return command;
}

std::expected<ScriptCommand, std::string> parseDestroy(std::string_view, std::string_view rest) {
  if (!rest.empty()) return refuse("destroy takes nothing");
  return DestroyCommand{};
}

std::expected<ScriptCommand, std::string> parseWidgets(std::string_view, std::string_view rest) {
  if (!rest.empty()) return refuse("widgets takes nothing");
  return WidgetsCommand{};
}

std::expected<ScriptCommand, std::string> parseSend(std::string_view word, std::string_view rest) {
  // With a bridge method's own name, the word is the method and the whole rest is its text. With
  // "send", the first word of the rest is the method. Either way the blanks inside the text are
  // kept, so JSON passes through unchanged.
  if (word != "send") return HostMessage{std::string(word), std::string(rest)};
  const auto blank = rest.find_first_of(" \t");
  const auto method = rest.substr(0, blank);
  if (method.empty()) return refuse("send needs a method name");
  return HostMessage{std::string(method),
                     blank == std::string_view::npos ? "" : std::string(trim(rest.substr(blank)))};
}

std::expected<ScriptCommand, std::string> parsePointer(std::string_view word,
                                                       std::string_view rest) {
  using Kind = PointerCommand::Kind;
  static const KindWords<Kind> kinds{
      {"move", Kind::move},   {"click", Kind::click}, {"doubleClick", Kind::doubleClick},
      {"wheel", Kind::wheel}, {"press", Kind::press}, {"release", Kind::release}};
  auto [command, args] = commandAndWords<PointerCommand>(word, rest, kinds);
  // The notches must be taken off before target() runs, or "wheel List -3" would look like a
  // two-word point. "wheel 100 200 -3" gives -3 notches at 100, 200, while "wheel 100 200" loses
  // 200 as its notches and is refused for the lone 100.
  if (command.kind == Kind::wheel) {
    const auto steps = takeLastNumber(args);
    if (!steps || *steps == 0)
      return refuse("wheel needs a target and a number of notches (not 0)");
    command.wheelSteps = *steps;
  }
  const auto where = target(args);
  if (!where) return refuse(std::string(word) + " needs a widget name (NAME or NAME#N) or X Y");
  command.target = *where;
  return command;
}

std::expected<ScriptCommand, std::string> parseKey(std::string_view word, std::string_view rest) {
  // One word exactly, so "Ctrl + A" with blanks is refused.
  const auto args = words(rest);
  auto command = args.size() == 1 ? key(args[0]) : std::nullopt;
  if (!command) return refuse(std::string(word) + " needs one key name, such as Space or Ctrl+Left");
  // key() fills in the code and modifiers; which of press, down and up is meant depends on the
  // step's word alone.
  command->kind = word == "key"       ? KeyCommand::Kind::press
                  : word == "keyDown" ? KeyCommand::Kind::down
                                      : KeyCommand::Kind::up;
  return *command;
}

std::expected<ScriptCommand, std::string> parseWindow(std::string_view word,
                                                      std::string_view rest) {
  static const std::map<std::string_view, WindowCommand::Kind> kinds{
      {"maximize", WindowCommand::Kind::maximize}, {"restore", WindowCommand::Kind::restore},
      {"minimize", WindowCommand::Kind::minimize}, {"resize", WindowCommand::Kind::resize},
      {"focusOut", WindowCommand::Kind::focusOut}, {"focusIn", WindowCommand::Kind::focusIn},
      {"close", WindowCommand::Kind::close}};
  // at() throws for an unknown word, so each word that parsers() sends here needs an entry in
  // `kinds`.
  WindowCommand command{kinds.at(word)};
  const auto args = words(rest);
  if (command.kind == WindowCommand::Kind::resize) {
    // The size is tested before indexing, so with a wrong number of words both values are none and
    // the step is refused.
    const auto width = args.size() == 2 ? number<int>(args[0]) : std::nullopt;
    const auto height = args.size() == 2 ? number<int>(args[1]) : std::nullopt;
    if (!width || !height || *width <= 0 || *height <= 0)
      return refuse("resize needs a width and a height");
    command.width = *width;
    command.height = *height;
  } else if (!args.empty()) {
    return refuse(std::string(word) + " takes nothing");
  }
  return command;
}

// The whole rest is the file name, so it may contain blanks.
std::expected<ScriptCommand, std::string> parseShot(std::string_view, std::string_view rest) {
  if (rest.empty()) return refuse("shot needs a file name");
  return ShotCommand{std::string(rest)};
}

std::expected<ScriptCommand, std::string> parseExpectWidget(std::string_view word,
                                                            std::string_view rest) {
  using Kind = ExpectWidgetCommand::Kind;
  static const KindWords<Kind> kinds{
      {"expectVisible", Kind::visible}, {"expectHidden", Kind::hidden}, {"expectText", Kind::text}};
  auto [command, args] = commandAndWords<ExpectWidgetCommand>(word, rest, kinds);
  if (command.kind == Kind::text) {
    // NAME, then the text to the end of the line.
    const auto name = args.empty() ? std::string_view() : args[0];
    // Handing over one word means a name is required, as target() needs two for a point; with no
    // words the empty name is refused.
    const auto widget = target({name});
    if (!widget || args.size() < 2) return refuse("expectText needs a widget name and a text");
    command.widget = *widget;
    // The text is cut from `rest` and not joined from `args`, so runs of blanks inside it survive.
    // A number at its end belongs to the text, and the time limit therefore keeps its default
    // here.
    command.text = std::string(trim(trim(rest).substr(name.size())));
    return command;
  }
  const std::string usage = std::string(word) + " needs a widget name and optionally milliseconds";
  // A second word has to be the limit, never a Y: "expectVisible 10 20" takes 20 as milliseconds
  // and is then refused because 10 is no widget name.
  if (args.size() == 2) {
    const auto limit = takeLastNumber(args);
    if (!limit || *limit < 0) return refuse(usage);
    command.limitMilliseconds = *limit;
  }
  const auto widget = args.size() == 1 ? target(args) : std::nullopt;
  if (!widget) return refuse(usage);
  command.widget = *widget;
  return command;
}

std::expected<ScriptCommand, std::string> parseExpectShot(std::string_view,
                                                          std::string_view rest) {
  auto args = words(rest);
  ExpectShotCommand command;
  // Without a limit there are two words (widget, what) or five (box, what), so three or six mean
  // that a limit was added.
  if (args.size() == 3 || args.size() == 6) {
    const auto limit = takeLastNumber(args);
    if (limit && *limit > 0) command.limitMilliseconds = *limit;
    // Emptying `args` makes both the box and the widget form fail below, which leads a bad or zero
    // limit to the shared refusal at the end.
    if (!limit || *limit <= 0) args.clear();
  }
  std::optional<int> box[4];
  for (std::size_t i = 0; i < 4 && i < args.size(); ++i) box[i] = number<int>(args[i]);
  // For "0 0 640 360 not#FF0000 2000", the limit 2000 is already gone, five words are left and the
  // box is 0, 0, 640, 360. X and Y may be negative, but the width and height must be above 0.
  const bool boxed = args.size() == 5 && box[0] && box[1] && box[2] && box[3] && *box[2] > 0 &&
                     *box[3] > 0;
  const auto widget = args.size() == 2 ? target({args[0]}) : std::nullopt;
  if (boxed || widget) {
    if (boxed) {
      command.x = *box[0];
      command.y = *box[1];
      command.width = *box[2];
      command.height = *box[3];
    }
    // None for a box, which is how the command shows that its own coordinates count.
    command.widget = widget;
    const std::string_view what = args.back();
    // The kind is already picture by default.
    if (what == "picture") return command;
    if (what == "dark") {
      command.kind = ExpectShotCommand::Kind::dark;
      return command;
    }
    command.kind = ExpectShotCommand::Kind::colour;
    std::string_view wanted = what;
    // "not#FF0000" becomes noColour with "#FF0000" left to read. Any other word ends up in
    // colour() as well, and its failure falls through to the refusal.
    if (wanted.starts_with("not")) {
      command.kind = ExpectShotCommand::Kind::noColour;
      wanted.remove_prefix(3);
    }
    if (colour(wanted, command)) return command;
  }
  return refuse(
      "expectShot needs X Y WIDTH HEIGHT or a widget name, and picture, dark, #RRGGBB or "
      "not#RRGGBB, and optionally milliseconds");
}

std::expected<ScriptCommand, std::string> parseCloud(std::string_view, std::string_view rest) {
  const auto args = words(rest);
  CloudCommand command;
  // The kind is release by default, so the gate is all there is to set. This is the first argument
  // of cloud, apart from the pointer step "release".
  if (args.size() == 2 && args[0] == "release") {
    command.gate = std::string(args[1]);
    return command;
  }
  if (args.size() == 4 && args[0] == "hold" && args[2].starts_with('/')) {
    command.kind = CloudCommand::Kind::hold;
    command.method = std::string(args[1]);
    command.path = std::string(args[2]);
    command.gate = std::string(args[3]);
    return command;
  }
  if (args.size() == 3 && args[0] == "cut" && args[1].starts_with('/')) {
    // Read as long long, so a cut may lie beyond the range of int; 0 bytes is accepted too.
    const auto bytes = number<long long>(args[2]);
    if (bytes && *bytes >= 0) {
      command.kind = CloudCommand::Kind::cut;
      command.path = std::string(args[1]);
      command.bytes = *bytes;
      return command;
    }
  }
  return refuse("cloud needs release GATE, hold METHOD /PATH GATE or cut /PATH BYTES");
}

// Several words share a parser, which tells them apart by the word it is given. A new word needs a
// row here and, where its parser keeps a list of kinds, an entry there.
const std::map<std::string_view, Parser>& parsers() {
  static const std::map<std::string_view, Parser> table{
      {"wait", parseWait},
      {"waitFor", parseWaitFor},
      {"destroy", parseDestroy},
      {"send", parseSend},
      {kRequest, parseSend},
      {kReply, parseSend},
      {kBroadcast, parseSend},
      {"move", parsePointer},
      {"click", parsePointer},
      {"doubleClick", parsePointer},
      {"wheel", parsePointer},
      {"press", parsePointer},
      {"release", parsePointer},
      {"key", parseKey},
      {"keyDown", parseKey},
      {"keyUp", parseKey},
      {"maximize", parseWindow},
      {"restore", parseWindow},
      {"minimize", parseWindow},
      {"resize", parseWindow},
      {"focusOut", parseWindow},
      {"focusIn", parseWindow},
      {"close", parseWindow},
      {"shot", parseShot},
      {"expect", parseExpect},
      {"expectNot", parseExpect},
      {"expectCount", parseExpectCount},
      {"expectApart", parseExpectApart},
      {"expectOrder", parseExpectOrder},
      {"expectVisible", parseExpectWidget},
      {"expectHidden", parseExpectWidget},
      {"expectText", parseExpectWidget},
      {"expectShot", parseExpectShot},
      {"cloud", parseCloud},
      {"widgets", parseWidgets},
  };
  return table;
}

}  // namespace

std::optional<RequestPattern> parseRequestPattern(std::string_view text) {
  RequestPattern pattern;
  // The split is at the first colon, so "EVENT:a:b" has the arg1 "a:b". No colon leaves arg1
  // unset, which matches the event whatever its data.
  const auto colon = text.find(':');
  pattern.event = std::string(text.substr(0, colon));
  if (colon != std::string_view::npos) pattern.arg1 = std::string(text.substr(colon + 1));
  if (pattern.event.empty() || (pattern.arg1 && pattern.arg1->empty())) return std::nullopt;
  return pattern;
}

bool matches(const RequestPattern& pattern, std::string_view method, std::string_view argument) {
  if (method != kRequest && method != kBroadcast) return false;
  // With exceptions turned off, text that isn't JSON gives a discarded value, which is no object
  // and so matches nothing.
  const auto request = nlohmann::json::parse(argument, nullptr, false);
  if (!request.is_object() || request.value("event", "") != pattern.event) return false;
  if (!pattern.arg1) return true;
  const auto& data = request.value("data", nlohmann::json());
  // The comparison is with a JSON string: "EVENT:5" matches an arg1 of "5" but not the number 5,
  // and a missing arg1 reads as null and doesn't match.
  return data.is_object() && data.value("arg1", nlohmann::json()) == *pattern.arg1;
}

SeenMessage seenMessage(std::string_view method, std::string_view argument,
                        std::chrono::milliseconds arrived) {
  // The arrival time stands unless the id yields a better one below.
  SeenMessage seen{std::string(method), std::string(argument), arrived};
  const auto message = nlohmann::json::parse(argument, nullptr, false);
  // end() also stands for "no id" when the message isn't an object, so one test covers both cases.
  const auto id = message.is_object() ? message.find("id") : message.end();
  if (id == message.end() || !id->is_string()) return seen;
  const std::string& text = id->get_ref<const std::string&>();
  // All of the first 13 characters must be digits of a number and something must follow them:
  // "1700000000000abc" gives 1700000000000, while an id of 13 characters or fewer keeps the
  // arrival time.
  if (const auto sent = number<long long>(std::string_view(text).substr(0, 13));
      sent && text.size() > 13) {
    seen.at = std::chrono::milliseconds(*sent);
  }
  return seen;
}

int countOf(const RequestPattern& pattern, std::span<const SeenMessage> messages) {
  return static_cast<int>(std::count_if(messages.begin(), messages.end(), [&](const auto& message) {
    return matches(pattern, message.method, message.argument);
  }));
}

std::optional<std::chrono::milliseconds> leastGap(const RequestPattern& pattern,
                                                  std::span<const SeenMessage> messages) {
  std::optional<std::chrono::milliseconds> last, least;
  for (const auto& message : messages) {
    if (!matches(pattern, message.method, message.argument)) continue;
    // Comparing neighbours is enough as long as the messages are in time order. Matches at 1000,
    // 1400 and 1500 give gaps of 400 and 100, so the result is 100; the first match has nothing to
    // compare with.
    if (last) {
      const auto gap = message.at - *last;
      if (!least || gap < *least) least = gap;
    }
    last = message.at;
  }
  return least;
}

std::size_t metInOrder(const std::vector<RequestPattern>& patterns,
                       std::span<const SeenMessage> messages) {
  std::size_t met = 0;
  for (const auto& message : messages) {
    // Has to come before patterns[met] is read, which would be past the end once all patterns are
    // met.
    if (met == patterns.size()) break;
    // Adds 1 on a match, and each message can meet one pattern at most, so a pattern listed twice
    // needs two messages. For patterns A, B and messages B, A, C, B the count goes 0, 1, 1, 2.
    met += matches(patterns[met], message.method, message.argument);
  }
  return met;
}

std::expected<ScriptCommand, std::string> parseStep(std::string_view line) {
  // Trimming first lets indented "#" lines count as comments and keeps a trailing "\r" out of the
  // word.
  line = trim(line);
  // An empty or comment line is a success with NoCommand, not an error, and both callers rely on
  // that.
  if (line.empty() || line.front() == '#') return NoCommand{};
  const auto space = line.find_first_of(" \t");
  const std::string_view word = line.substr(0, space);
  const std::string_view rest =
      space == std::string_view::npos ? std::string_view() : trim(line.substr(space));
  const auto parser = parsers().find(word);
  if (parser == parsers().end()) return refuse("unknown step \"" + std::string(word) + "\"");
  return parser->second(word, rest);
}

std::expected<std::vector<ScriptStep>, std::string> parseScript(std::string_view text) {
  std::vector<ScriptStep> steps;
  int number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Without a final newline the last line is still read, and a newline at the very end adds no
    // extra line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    auto command = parseStep(line);
    if (!command) return refuse("line " + std::to_string(number) + ": " + command.error());
    if (std::holds_alternative<NoCommand>(*command)) continue;
    steps.push_back(ScriptStep{number, std::string(trim(line)), std::move(*command)});
  }
  return steps;
}

ScriptCommand parseScriptLine(std::string_view line) {
  // Any refusal falls through to a host message, including a known step with bad arguments: "wait
  // abc" is sent as the method "wait" with the text "abc". An empty line succeeds as NoCommand, so
  // the method below is not empty.
  if (auto command = parseStep(line)) return std::move(*command);
  line = trim(line);
  const auto space = line.find_first_of(" \t");
  return HostMessage{std::string(line.substr(0, space)),
                     space == std::string_view::npos ? "" : std::string(trim(line.substr(space)))};
}

}  // namespace desktop_host

/*
 * Table-driven checks of two halves of the desktop host: the profile, which turns a request's JSON
 * text into a reply message, and the script language, which turns lines of text into typed
 * commands. Script text goes through either the lenient parseScriptLine or the strict parseStep,
 * whose wording of errors parseScript reports with a line number. The last script tests cover what
 * the expect commands rest on: patterns matched against messages, then counts, gaps and order
 * computed over a time-stamped list of messages. The tests share no state, so they can run in any
 * order.
 */
#include "host_profile.h"

#include <QtCore/qnamespace.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "script.h"

namespace desktop_host {
namespace {

TEST(HostProfile, AnswersRequestsByEventAndEverythingElseWithAnEmptySuccess) {
  // The file names two events only. The sys.getAppPath case below still finds an answer, so parse
  // lays the file's answers over the defaults instead of replacing the whole set.
  const auto profile = HostProfile::parse(R"({"answers": {
      "sys.cookies": {"str": "token=abc"},
      "account.getUserInfo": {"uid": "42", "config": {"k": [["v"]]}}}})");
  ASSERT_TRUE(profile) << profile.error();
  const struct {
    const char* name;
    const char* method;
    const char* argument;
    // nullopt means the message was accepted and nothing is to be sent back, which differs from a
    // failed answer. Reply arguments are compared as text, so spacing and key order count: id
    // stands before data, and uid before config as in the file, whereas a plain nlohmann::json
    // object would sort its keys and give data first.
    std::optional<HostMessage> reply;
  } cases[] = {
      {"cookies from the file", "base_req", R"({"id":"1","event":"sys.cookies","data":{}})",
       HostMessage{"base_res", R"({"id":"1","data":{"str":"token=abc"}})"}},
      {"user information", "base_req", R"({"id":"2","event":"account.getUserInfo","data":{}})",
       HostMessage{"base_res", R"({"id":"2","data":{"uid":"42","config":{"k":[["v"]]}}})"}},
      {"default application path kept", "base_req",
       R"({"id":"3","event":"sys.getAppPath","data":{}})",
       HostMessage{"base_res",
                   R"({"id":"3","data":)" + profile->answers()["sys.getAppPath"].dump() + "}"}},
      {"other request", "base_req", R"({"id":"4","event":"fact.click","data":{"arg1":"x"}})",
       HostMessage{"base_res", R"({"id":"4","data":null})"}},
      {"broadcast", "base_broadcast", R"({"id":"5","event":"ON_TULO_WINDOW_VIDEO_SHOW","data":{}})",
       std::nullopt},
      {"reply", "base_res", R"({"id":"6","data":null})", std::nullopt},
      {"other method", "started", "[]", std::nullopt},
  };
  // An event without a configured answer, such as fact.click, still gets a reply with null data,
  // so the asker is not left waiting. Broadcasts, replies and other methods get none.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = profile->answer(c.method, c.argument);
    // Tests the outer result only: a broadcast passes here and then compares equal to nullopt on
    // the next line. It must stay an ASSERT, because *reply is not valid on an error.
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, c.reply);
  }
}

TEST(HostProfile, MalformedRequestsGetNoReply) {
  const auto profile = HostProfile::defaults();
  // The cases fail for different reasons: text that is not JSON, JSON that is not an object, a
  // missing id, an id that is a number, a missing event and a null event. A reply has to repeat
  // the id as a string, so without one there is nothing to address it to.
  for (const char* argument :
       {"", "not json", "[1]", R"({"event":"sys.cookies"})", R"({"id":1,"event":"x"})",
        R"({"id":"1"})", R"({"id":"1","event":null})"}) {
    SCOPED_TRACE(argument);
    // False here is the error state, not the successful nullopt that a broadcast gives.
    EXPECT_FALSE(profile.answer("base_req", argument));
  }
}

TEST(HostProfile, RefusesFilesThatAreNotProfiles) {
  EXPECT_FALSE(HostProfile::parse("[]"));
  EXPECT_FALSE(HostProfile::parse(R"({"answers": 3})"));
  // A path that cannot be read is an error; load does not fall back to the defaults.
  EXPECT_FALSE(HostProfile::load("/nonexistent/profile.json"));
  // Plain auto copies the answers, so they outlive the temporary profile that defaults() returns.
  const auto defaults = HostProfile::defaults().answers();
  EXPECT_EQ(defaults["sys.cookies"]["str"], "");
  EXPECT_TRUE(defaults["account.getUserInfo"].is_object());
  EXPECT_TRUE(defaults["sys.getAppPath"]["path"].is_string());
}

// parseScriptLine has no error result: a line that does not fit a command's form becomes a message
// whose method is its first word. So "wait 250" is a wait, while "wait soon" is sent as method
// wait with argument soon. Blanks around the line, a trailing \r and the gap after the first word
// are dropped, but spaces inside the argument stay. A waitFor without a number gets 30000 ms.
TEST(Script, LinesBecomeCommands) {
  const struct {
    const char* line;
    ScriptCommand command;
  } cases[] = {
      {"", NoCommand{}},
      {"   # a comment", NoCommand{}},
      {"base_broadcast {\"id\":\"1\",\"event\":\"window.audioPause\",\"data\":{}}",
       HostMessage{"base_broadcast", "{\"id\":\"1\",\"event\":\"window.audioPause\",\"data\":{}}"}},
      {"ping", HostMessage{"ping", ""}},
      {"  ping   hello world \r", HostMessage{"ping", "hello world"}},
      {"wait 250", WaitCommand{250}},
      {"wait soon", HostMessage{"wait", "soon"}},
      {"wait -5", HostMessage{"wait", "-5"}},
      {"waitFor player.onStart", WaitForCommand{{"player.onStart", std::nullopt}, 30000}},
      {"waitFor fact.click:audio_speed 500", WaitForCommand{{"fact.click", "audio_speed"}, 500}},
      {"waitFor fact.click: 500", HostMessage{"waitFor", "fact.click: 500"}},
      {"waitFor player.onStart soon", HostMessage{"waitFor", "player.onStart soon"}},
      {"destroy", DestroyCommand{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parseScriptLine(c.line), c.command);
  }
}

// parseStep is the strict reader: a plain message needs the word send in front, though base_req
// may still open a line by itself. Each case pins the command's type as well as its fields,
// defaults included.
TEST(Script, StepsOfAScriptFile) {
  using Pointer = PointerCommand::Kind;
  using Window = WindowCommand::Kind;
  using Widget = ExpectWidgetCommand::Kind;
  // A pointer target holds a name, an index, x and y. "SeriesNormalVideo#2" gives index 2 and no #
  // gives 0, while two numbers, as in "640 -3", fill x and y instead of the name. For wheel the
  // last number is the notches, so "wheel 10 20 1" is one notch at 10, 20. Spaces inside a file
  // name or an expected text are kept.
  const struct {
    const char* line;
    // A trailing number is the time limit in milliseconds; without it expect and expectOrder take
    // 5000 and the widget checks 3000. In "expectOrder a b:c 700" the 700 is therefore not a third
    // event. A single count stands for both bounds, so "1 0" means 1 to 1 within 0 ms. Colours are
    // split into decimal parts: #ff8000 becomes 255, 128, 0, and the prefix not selects noColour
    // with the same parts.
    ScriptCommand command;
  } cases[] = {
      {"send ping hello world", HostMessage{"ping", "hello world"}},
      {"send closeWindow", HostMessage{"closeWindow", ""}},
      {"base_req {\"id\":\"1\"}", HostMessage{"base_req", "{\"id\":\"1\"}"}},
      {"move PlayIcon", PointerCommand{Pointer::move, {"PlayIcon", 0, 0, 0}, 0}},
      {"click SeriesNormalVideo#2",
       PointerCommand{Pointer::click, {"SeriesNormalVideo", 2, 0, 0}, 0}},
      {"doubleClick 640 -3", PointerCommand{Pointer::doubleClick, {"", 0, 640, -3}, 0}},
      {"wheel VideoArea -2", PointerCommand{Pointer::wheel, {"VideoArea", 0, 0, 0}, -2}},
      {"wheel 10 20 1", PointerCommand{Pointer::wheel, {"", 0, 10, 20}, 1}},
      {"press ProgressSlider", PointerCommand{Pointer::press, {"ProgressSlider", 0, 0, 0}, 0}},
      {"release 300 610", PointerCommand{Pointer::release, {"", 0, 300, 610}, 0}},
      {"key Space", KeyCommand{KeyCommand::Kind::press, Qt::Key_Space, 0, "Space"}},
      {"keyDown Right", KeyCommand{KeyCommand::Kind::down, Qt::Key_Right, 0, "Right"}},
      {"keyUp Ctrl+Shift+F4", KeyCommand{KeyCommand::Kind::up, Qt::Key_F4,
                                         Qt::ControlModifier | Qt::ShiftModifier, "Ctrl+Shift+F4"}},
      {"key Enter", KeyCommand{KeyCommand::Kind::press, Qt::Key_Return, 0, "Enter"}},
      {"maximize", WindowCommand{Window::maximize}},
      {"resize 800 450", WindowCommand{Window::resize, 800, 450}},
      {"focusOut", WindowCommand{Window::focusOut}},
      {"close", WindowCommand{Window::close}},
      {"shot /tmp/a b.png", ShotCommand{"/tmp/a b.png"}},
      {"expect player.onStart", ExpectCommand{{"player.onStart", std::nullopt}, 5000, false}},
      {"expect fact.click:speed 800", ExpectCommand{{"fact.click", "speed"}, 800, false}},
      {"expectNot video_stop 300", ExpectCommand{{"video_stop", std::nullopt}, 300, true}},
      {"expectCount fact.event:shortcut 2..8 1500",
       ExpectCountCommand{{"fact.event", "shortcut"}, 2, 8, 1500}},
      {"expectCount player.onSeek 1 0",
       ExpectCountCommand{{"player.onSeek", std::nullopt}, 1, 1, 0}},
      {"expectOrder player.onPause fact.others:video_stop ON_TULO_WINDOW_VIDEO_CLOSE",
       ExpectOrderCommand{{{"player.onPause", std::nullopt},
                           {"fact.others", "video_stop"},
                           {"ON_TULO_WINDOW_VIDEO_CLOSE", std::nullopt}},
                          5000}},
      {"expectApart fact.event:shortcut 160 1500",
       ExpectApartCommand{{"fact.event", "shortcut"}, 160, 1500}},
      {"expectOrder a b:c 700", ExpectOrderCommand{{{"a", std::nullopt}, {"b", "c"}}, 700}},
      {"expectVisible ControlBar", ExpectWidgetCommand{Widget::visible, {"ControlBar"}, "", 3000}},
      {"expectHidden ControlBar 5000",
       ExpectWidgetCommand{Widget::hidden, {"ControlBar"}, "", 5000}},
      {"expectText VideoTitle  demo clip.mp4 ",
       ExpectWidgetCommand{Widget::text, {"VideoTitle"}, "demo clip.mp4", 3000}},
      {"expectShot 0 40 640 360 picture",
       ExpectShotCommand{ExpectShotCommand::Kind::picture, 0, 40, 640, 360}},
      {"expectShot 1 2 3 4 #ff8000",
       ExpectShotCommand{ExpectShotCommand::Kind::colour, 1, 2, 3, 4, 255, 128, 0}},
      {"expectShot 1 2 3 4 not#0D53FF",
       ExpectShotCommand{ExpectShotCommand::Kind::noColour, 1, 2, 3, 4, 13, 83, 255}},
      {"expectShot AudioPlayerSongTitle#3 #0d53ff",
       ExpectShotCommand{ExpectShotCommand::Kind::colour, 0, 0, 0, 0, 13, 83, 255,
                         PointerTarget{"AudioPlayerSongTitle", 3, 0, 0}}},
      {"expectShot NoteTimeBlocksSlider #ffcc00 3000",
       ExpectShotCommand{ExpectShotCommand::Kind::colour, 0, 0, 0, 0, 255, 204, 0,
                         PointerTarget{"NoteTimeBlocksSlider", 0, 0, 0}, 3000}},
      {"expectShot 0 40 640 360 dark 500", ExpectShotCommand{ExpectShotCommand::Kind::dark, 0, 40,
                                                             640, 360, 0, 0, 0, std::nullopt, 500}},
      {"cloud release info", CloudCommand{CloudCommand::Kind::release, "info", "", "", 0}},
      {"cloud hold GET /1/x info",
       CloudCommand{CloudCommand::Kind::hold, "info", "GET", "/1/x", 0}},
      {"cloud cut /media/a.mp4 30000",
       CloudCommand{CloudCommand::Kind::cut, "", "", "/media/a.mp4", 30000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto step = parseStep(c.line);
    // Stops before the dereference below and shows the parser's own message for the line that
    // failed.
    ASSERT_TRUE(step) << step.error();
    EXPECT_EQ(*step, c.command);
  }
}

// Lines the lenient reader would send as messages, such as "ping hello" or "wait soon", are errors
// here. Step names are case-sensitive, a lone number is no widget name, and ranges must be
// complete and ascending, so "2.." and "5..2" both fail. In "expectOrder a 500" the number is
// taken as the time, which leaves one event where two are needed.
TEST(Script, AnUnknownStepOrAMalformedLineRefusesTheScriptWithItsLineNumber) {
  const struct {
    const char* line;
    // Only the beginning of the message after the line number, so the rest of the usage text can
    // change without breaking the case.
    const char* error;
  } cases[] = {
      {"ping hello", "unknown step \"ping\""},
      {"Click PlayIcon", "unknown step \"Click\""},
      {"wait soon", "wait needs a number of milliseconds"},
      {"waitFor fact.click: 500", "waitFor needs EVENT"},
      {"send", "send needs a method name"},
      {"click", "click needs a widget name"},
      {"click 10", "click needs a widget name"},
      {"move A B C", "move needs a widget name"},
      {"click Row#x", "click needs a widget name"},
      {"wheel VideoArea", "wheel needs a target and a number of notches"},
      {"wheel VideoArea 0", "wheel needs a target"},
      {"key Hyper", "key needs one key name"},
      {"keyDown Space Left", "keyDown needs one key name"},
      {"resize 800", "resize needs a width and a height"},
      {"resize 0 450", "resize needs a width and a height"},
      {"maximize now", "maximize takes nothing"},
      {"destroy it", "destroy takes nothing"},
      {"shot", "shot needs a file name"},
      {"expect", "expect needs EVENT"},
      {"expect a:b soon", "expect needs EVENT"},
      {"expectNot video_stop", "expectNot needs EVENT or EVENT:ARG1 and milliseconds"},
      {"expectCount a 3", "expectCount needs EVENT or EVENT:ARG1, a count"},
      {"expectCount a 3 soon", "expectCount needs EVENT"},
      {"expectCount a 5..2 100", "expectCount needs EVENT"},
      {"expectCount a 2.. 100", "expectCount needs EVENT"},
      {"expectCount a -1..2 100", "expectCount needs EVENT"},
      {"expectCount a: 1 100", "expectCount needs EVENT"},
      {"expectApart a 160", "expectApart needs EVENT or EVENT:ARG1, the least gap"},
      {"expectApart a -1 100", "expectApart needs EVENT"},
      {"expectApart a 160 soon", "expectApart needs EVENT"},
      {"expectOrder a 500", "expectOrder needs two or more EVENT"},
      {"expectOrder a b: 500", "expectOrder needs two or more EVENT"},
      {"expectOrder a b -5", "expectOrder needs two or more EVENT"},
      {"expectVisible", "expectVisible needs a widget name"},
      {"expectHidden A soon", "expectHidden needs a widget name"},
      {"expectText Title", "expectText needs a widget name and a text"},
      {"expectShot 0 0 10 10 shiny", "expectShot needs X Y WIDTH HEIGHT"},
      {"expectShot 0 0 0 10 dark", "expectShot needs X Y WIDTH HEIGHT"},
      {"expectShot Row#x dark", "expectShot needs X Y WIDTH HEIGHT"},
      {"expectShot Row dark 0", "expectShot needs X Y WIDTH HEIGHT"},
      {"expectShot Row dark soon", "expectShot needs X Y WIDTH HEIGHT"},
      {"expectShot 0 0 10 10 dark -5", "expectShot needs X Y WIDTH HEIGHT"},
      {"cloud cut media 4", "cloud needs release GATE"},
      {"cloud release", "cloud needs release GATE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto script = parseScript(std::string("# a scenario\n\nkey Space\n") + c.line + "\nclose\n");
    ASSERT_FALSE(script);
    // rfind with position 0 can match only at the start of the string, so this is a starts-with
    // test.
    EXPECT_EQ(script.error().rfind(std::string("line 4: ") + c.error, 0), 0u) << script.error();
  }
  // A good script keeps each step's line and text.
  const auto script = parseScript("# a scenario\r\n\n  key Space \nexpect player.onPause 500");
  ASSERT_TRUE(script) << script.error();
  // The comment and the blank line give no step, and the last line counts although no newline ends
  // it.
  ASSERT_EQ(script->size(), 2u);
  EXPECT_EQ((*script)[0].line, 3);
  // The stored text is trimmed; the source line has blanks on both sides.
  EXPECT_EQ((*script)[0].text, "key Space");
  EXPECT_EQ((*script)[1].line, 4);
}

TEST(Script, APatternNamesRequestsAndBroadcastsByEventAndArg1) {
  const auto shortcut = parseRequestPattern("fact.event:shortcut");
  const auto close = parseRequestPattern("ON_TULO_WINDOW_VIDEO_CLOSE");
  // Both patterns are dereferenced below, so the test must stop if either failed to parse.
  ASSERT_TRUE(shortcut && close);
  const std::string request =
      R"({"id":"1","event":"fact.event","data":{"arg1":"shortcut","data":null}})";
  const std::string broadcast = R"({"id":"2","event":"ON_TULO_WINDOW_VIDEO_CLOSE","data":{}})";
  EXPECT_TRUE(matches(*shortcut, kRequest, request));
  EXPECT_FALSE(matches(*shortcut, kRequest,
                       R"({"id":"1","event":"fact.event","data":{"arg1":"platform_pc_caspen"}})"));
  // Same text as the matching request, but a reply does not match, whatever event it carries.
  EXPECT_FALSE(matches(*shortcut, kReply, request));
  EXPECT_TRUE(matches(*close, kBroadcast, broadcast));
  // The pattern does not say which method it wants: the same event matches as a request and as a
  // broadcast.
  EXPECT_TRUE(matches(*close, kRequest, broadcast));
  // Unreadable text is simply no match, so one odd message cannot break a check.
  EXPECT_FALSE(matches(*close, kBroadcast, "not json"));
  EXPECT_FALSE(matches(*shortcut, kBroadcast, broadcast));
}

// What the count, gap and order checks read from the messages seen.
TEST(Script, MessagesSeenAreCountedSpacedAndOrderedByPattern) {
  const auto start = std::chrono::milliseconds(0);
  // The strings are pasted into the JSON without escaping, so event and arg1 must not contain
  // quotes or backslashes.
  const auto request = [&](const std::string& event, const std::string& arg1, int at) {
    return SeenMessage{kRequest,
                       R"({"id":"1","event":")" + event + R"(","data":{"arg1":")" + arg1 + R"("}})",
                       start + std::chrono::milliseconds(at)};
  };
  // In time order, as the gap and order checks read it: shortcut at 0, 170 and 500 ms, pause at
  // 100, close at 200. The final reply carries the shortcut event too, at 510, and must not be
  // counted.
  const std::vector<SeenMessage> seen{
      request("fact.event", "shortcut", 0),
      request("player.onPause", "", 100),
      request("fact.event", "shortcut", 170),
      {kBroadcast, R"({"id":"2","event":"ON_TULO_WINDOW_VIDEO_CLOSE","data":{}})",
       start + std::chrono::milliseconds(200)},
      request("fact.event", "shortcut", 500),
      {kReply, R"({"id":"3","event":"fact.event","data":{"arg1":"shortcut"}})",
       start + std::chrono::milliseconds(510)},
  };
  const RequestPattern shortcut{"fact.event", "shortcut"};
  const RequestPattern pause{"player.onPause", std::nullopt};
  const RequestPattern close{"ON_TULO_WINDOW_VIDEO_CLOSE", std::nullopt};
  // Three requests; counting the reply would give 4.
  EXPECT_EQ(countOf(shortcut, seen), 3);
  // A subspan limits a check to messages from some point on. Skipping three leaves only the
  // shortcut at 500.
  EXPECT_EQ(countOf(shortcut, std::span(seen).subspan(3)), 1);
  EXPECT_EQ(countOf(close, seen), 1);
  // The gaps are 170 - 0 = 170 and 500 - 170 = 330, so the least is 170. If the reply were
  // included, 510 - 500 would give 10.
  EXPECT_EQ(leastGap(shortcut, seen), std::chrono::milliseconds(170));
  EXPECT_EQ(leastGap(shortcut, std::span(seen).subspan(1)), std::chrono::milliseconds(330));
  // One match has no neighbour, so there is no gap to report; nullopt keeps this apart from a gap
  // of zero.
  EXPECT_EQ(leastGap(pause, seen), std::nullopt);
  // The result is how many patterns were met in sequence, not a yes or no: pause at 100, close at
  // 200, then the shortcut at 500, since the earlier ones come too soon. A full match equals the
  // number of patterns.
  EXPECT_EQ(metInOrder({pause, close, shortcut}, seen), 3u);
  // Close is met at 200 and no pause follows it, so the search ends at 1.
  EXPECT_EQ(metInOrder({close, pause}, seen), 1u);
  // Each message can satisfy one pattern only, so three shortcuts meet three of the four.
  EXPECT_EQ(metInOrder({shortcut, shortcut, shortcut, shortcut}, seen), 3u);
  // The pause at 100 is cut off. Close is still in the span but does not count, because the
  // pattern before it was not met.
  EXPECT_EQ(metInOrder({pause, close}, std::span(seen).subspan(2)), 0u);
}

// The time is the first 13 digits of a string id, and something must follow them: "17974761910301"
// gives 1797476191030, while exactly 13 digits fall back to the time passed in. So do an id given
// as a number, even with the same digits, and text that is not JSON.
TEST(Script, AMessageIsTimedByItsIdWhenTheIdBeginsWithTheTime) {
  using std::chrono::milliseconds;
  const struct {
    const char* argument;
    // The times exceed 32 bits, hence long long.
    long long at;
  } cases[] = {
      {R"({"id":"1797476191030a1f","event":"fact.event","data":{}})", 1797476191030},
      {R"({"id":"17974761910301","event":"fact.event","data":{}})", 1797476191030},
      {R"({"id":"1797476191030","event":"fact.event","data":{}})", 5},
      {R"({"id":"c1","event":"window.close","data":{}})", 5},
      {R"({"id":17974761910301,"event":"fact.event","data":{}})", 5},
      {"not json", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    // The last argument is the fallback time, kept small so that it cannot be mistaken for one
    // read from an id.
    const SeenMessage seen = seenMessage(kRequest, c.argument, milliseconds(5));
    EXPECT_EQ(seen.at, milliseconds(c.at));
    // The text is stored unchanged even when no time could be read from it.
    EXPECT_EQ(seen.argument, c.argument);
    EXPECT_EQ(seen.method, kRequest);
  }
}

TEST(HostProfile, TakesAConfigurationFolder) {
  // Without a setting the folder is absent, so callers must check before using it.
  EXPECT_FALSE(HostProfile::defaults().configFolder());
  const auto profile = HostProfile::parse(R"({"configFolder": "config"})");
  ASSERT_TRUE(profile);
  // The value comes back as written; parse does not turn it into an absolute path.
  EXPECT_EQ(profile->configFolder(), "config");
  // A setting of the wrong type refuses the whole profile instead of being ignored.
  EXPECT_FALSE(HostProfile::parse(R"({"configFolder": 3})"));
  EXPECT_FALSE(HostProfile::parse(R"({"configFolder": ""})"));
}

}  // namespace
}  // namespace desktop_host

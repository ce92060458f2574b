/*
 * Checks how an argument list becomes a CmdArgs and how its values are turned to and from text.
 * parse_cmd_args() returns a variant holding either the filled CmdArgs or a ParseExit with the
 * exit status and the texts for both outputs. The cases pick the expected side with get_if, which
 * gives null for the other one.
 */
#include "app/cmd_args.h"

#include <gtest/gtest.h>

namespace tessel_vuder::app {
namespace {

TEST(CmdArgsTest, EmptyArgumentListEndsWithItsOwnText) {
  // Linux gives a process started without arguments an empty argument 0, so
  // this case is only reachable here.
  const auto outcome = parse_cmd_args({});
  const auto* exit = std::get_if<ParseExit>(&outcome);
  ASSERT_NE(exit, nullptr);
  EXPECT_EQ(exit->status, 1);
  EXPECT_EQ(exit->out, "");
  EXPECT_EQ(exit->err, "No program name, argv is empty\n");
}

TEST(CmdArgsTest, UpdateActionTypeFromText) {
  // The match is exact: a different case, an underscore or a trailing space falls back to Service,
  // just like the empty text.
  const struct {
    const char* text;
    UpdateActionType type;
  } rows[] = {
      {"ignore-uac", UpdateActionType::IgnoreUAC},
      {"app-trigger", UpdateActionType::AppTrigger},
      {"app-elevate", UpdateActionType::AppElevate},
      {"service", UpdateActionType::Service},
      {"", UpdateActionType::Service},
      {"APP-ELEVATE", UpdateActionType::Service},
      {"app_elevate", UpdateActionType::Service},
      {"app-elevate ", UpdateActionType::Service},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(update_action_from(row.text), row.type);
  }
  EXPECT_EQ(variant_name(UpdateActionType::IgnoreUAC), "IgnoreUAC");
  EXPECT_EQ(variant_name(UpdateActionType::AppElevate), "AppElevate");
}

TEST(CmdArgsTest, DebugFormsListEveryFieldInOrderWithEscapes) {
  CmdArgs args;
  // The value is 3.1"x\y; the debug form puts a backslash before the quote and doubles the
  // backslash.
  args.ver = "3.1\"x\\y";
  // The line break is printed as \n, which keeps the compact form on one line.
  args.capp = "C:\\a\nb";
  args.mock_app = true;
  EXPECT_EQ(debug_compact(args),
            "CmdArgs { mode: \"service\", action: \"update\", ver: \"3.1\\\"x\\\\y\", debug: "
            "false, mock_app: true, "
            "uact: \"service\", uenv: \"\", stage: \"\", cact: \"\", capp: \"C:\\\\a\\nb\" }");
  EXPECT_EQ(debug_multiline(CmdArgs{}),
            "CmdArgs {\n"
            "    mode: \"service\",\n"
            "    action: \"update\",\n"
            "    ver: \"\",\n"
            "    debug: false,\n"
            "    mock_app: false,\n"
            "    uact: \"service\",\n"
            "    uenv: \"\",\n"
            "    stage: \"\",\n"
            "    cact: \"\",\n"
            "    capp: \"\",\n"
            "}");
}

TEST(CmdArgsTest, EveryOptionNameFillsItsField) {
  // Long and short names are mixed. -m takes no value, so --uact after it is read as the next
  // option, while -3 is accepted as the value of -s despite its hyphen.
  const auto outcome = parse_cmd_args({"/x/tessel_vuder", "--mode", "normal", "-a", "callapp", "-v",
                                       "1.2", "-m", "--uact", "app-elevate", "--uenv", "pre", "-s",
                                       "-3", "--cact", "cold", "--capp", "C:\\p.exe", "--debug"});
  const auto* args = std::get_if<CmdArgs>(&outcome);
  ASSERT_NE(args, nullptr);
  // Filled by position, so the values follow the order of the fields in CmdArgs.
  CmdArgs expected{"normal",      "callapp", "1.2", true,   true,
                   "app-elevate", "pre",     "-3",  "cold", "C:\\p.exe"};
  EXPECT_EQ(*args, expected);
}

}  // namespace
}  // namespace tessel_vuder::app

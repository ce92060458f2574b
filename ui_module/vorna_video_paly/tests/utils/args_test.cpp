/*
 * Checks how command-line style arguments become key/value pairs and how a lookup treats missing
 * keys. Each test creates an ArgsScope before it parses into the object behind vorna::args(), then
 * reads the result back through get(). A table drives the parsing rules, and a separate test
 * covers the default handed to get().
 */
#include "vorna_video_paly/args.h"

#include <gtest/gtest.h>

#include "installed.h"

namespace {

using ArgsScope = app_test::Installed<vorna::Args, &vorna::Args::setInstance>;

struct ParseCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string key;
  // std::nullopt means the key must be absent, which differs from an empty text: "k=" stores "",
  // while asking for "other" after "k=v" gives nullopt.
  std::optional<std::string> expected;
};

class ArgsParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ArgsParseTest, StoresThePair) {
  const ParseCase& c = GetParam();
  ArgsScope scope;
  vorna::args().parse(c.arguments);
  EXPECT_EQ(vorna::args().get(c.key), c.expected);
}

// The closing lambda turns each row's name into a test name, so names must be unique and made only
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgsParseTest,
    testing::Values(ParseCase{"plain", {"k=v"}, "k", "v"}, ParseCase{"dashes", {"--k=v"}, "k", "v"},
                    ParseCase{"define", {"uvo-define=k=v"}, "k", "v"},
                    ParseCase{"dashesAndDefine", {"--uvo-define=k=v"}, "k", "v"},
                    // Only one beginning is removed.
                    ParseCase{"secondDashesStay", {"----k=v"}, "--k", "v"},
                    ParseCase{"defineTwice", {"uvo-define=uvo-define=k=v"}, "uvo-define", "k"},
                    ParseCase{"keyAlone", {"isSharePreview"}, "isSharePreview", "true"},
                    ParseCase{"emptyValue", {"k="}, "k", ""},
                    ParseCase{"windowsPath", {"p=C%3A%5Cx+y"}, "p", "C:\\x+y"},
                    ParseCase{"utf8Escape", {"n=%E4%B8%AD"}, "n", "\xE4\xB8\xAD"},
                    ParseCase{"secondEqualsCuts", {"k=a=b"}, "k", "a"},
                    ParseCase{"laterWins", {"k=1", "k=2"}, "k", "2"},
                    ParseCase{"malformedEscapeKept", {"k=50%+%zz%4"}, "k", "50%+%zz%4"},
                    ParseCase{"invalidUtf8Replaced",
                              {"k=a%FFb"},
                              "k",
                              "a\xEF\xBF\xBD"
                              "b"},
                    ParseCase{"absent", {"k=v"}, "other", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArgsTest, GetFallsBackToTheDefaultOnlyWhenAbsent) {
  ArgsScope scope;
  vorna::args().parse({"pr=", "fr=web"});
  // "pr=" stores an empty value, so the key counts as present and the default must not replace it.
  EXPECT_EQ(vorna::args().get("pr", "PexaBrowser"), "");
  EXPECT_EQ(vorna::args().get("fr", "pc"), "web");
  EXPECT_EQ(vorna::args().get("uid", "none"), "none");
}

}  // namespace

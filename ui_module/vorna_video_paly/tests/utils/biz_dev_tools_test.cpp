/*
 * Pins down the lenient readers that turn loosely typed JSON into C++ values. Tables feed each
 * Tools reader with values of the right type, texts, and values it cannot use, and compare the
 * result with the fallback rules. The ToolsExt test then reads by key from a map, where an absent
 * key acts like a null value and so reaches the same rules.
 */
#include "vorna_video_paly/utils/biz_dev_tools.h"

#include <gtest/gtest.h>

#include "vorna_video_paly/utils/json_value.h"

namespace vorna {
namespace {

struct BoolCase {
  Json value;
  // std::nullopt stands for a call without a default, in which case a value that cannot be read
  // gives false.
  std::optional<bool> defValue;
  bool expected;
};

TEST(ToolsTest, ParseBoolReadsFlagsIntegersAndTexts) {
  // Only the integer 1 is true; 2 and -1 are false. Texts accept certain spellings ("Yes" but not
  // "yEs"), while "success" matches in any case, and "01" and "0x1" count because they read as the
  // number 1. The default matters only for reals, null, lists and maps.
  const BoolCase cases[] = {
      {true, std::nullopt, true},
      {false, true, false},
      {1, std::nullopt, true},
      {0, true, false},
      {2, std::nullopt, false},
      {-1, std::nullopt, false},
      {1.0, std::nullopt, false},  // a real is not read: the default
      {1.0, true, true},
      {"Yes", std::nullopt, true},
      {"yEs", std::nullopt, false},
      {"t", std::nullopt, true},
      {"TRUE", std::nullopt, true},
      {"tRue", std::nullopt, false},
      {"SUCCESS", std::nullopt, true},
      {"sUcCeSs", std::nullopt, true},
      {"1", std::nullopt, true},
      {"01", std::nullopt, true},
      {"0x1", std::nullopt, true},
      {"2", std::nullopt, false},
      {"", true, false},  // a text never falls back to the default
      {nullptr, std::nullopt, false},
      {nullptr, true, true},
      {Json::array({1}), true, true},
      {Json::object(), std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump() + " default " +
                 (c.defValue ? std::to_string(*c.defValue) : std::string("none")));
    EXPECT_EQ(Tools::parseBool(c.value, c.defValue), c.expected);
  }
}

TEST(ToolsTest, ParseIntReadsIntegersTextsAndTruncatesReals) {
  // A text must parse as a whole, so "1.5" and " 12" give 0 and not a leading part. Numbers
  // outside the range are clamped: 1e300 and the largest unsigned value both give INT64_MAX, where
  // a plain cast of the latter would wrap to -1.
  const std::pair<Json, std::int64_t> cases[] = {
      {12, 12},
      {-7, -7},
      {"12", 12},
      {"-12", -12},
      {"+3", 3},
      {"1.5", 0},
      {" 12", 0},
      {"abc", 0},
      {"", 0},
      {"0x1F", 31},
      {"-0x10", -16},
      {"0x", 0},
      {"99999999999999999999", 0},  // does not fit: does not parse
      {"-9223372036854775808", INT64_MIN},
      {1.9, 1},
      {-1.9, -1},
      {1e300, INT64_MAX},
      {true, 0},
      {nullptr, 0},
      {Json::array({1}), 0},
      {18446744073709551615ull, INT64_MAX},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(Tools::parseInt(value), expected);
  }
}

TEST(ToolsTest, ParseDoubleFallsBackOnlyForNonTextNonNumbers) {
  struct Case {
    Json value;
    std::optional<double> defValue;
    double expected;
  };
  // A text that does not parse gives 0.0 even with a default of 9.0; null, flags and maps take the
  // default.
  const Case cases[] = {
      {3, std::nullopt, 3.0},
      {2.5, 9.0, 2.5},
      {"2.5", std::nullopt, 2.5},
      {"-1e3", 9.0, -1000.0},
      {"+4", std::nullopt, 4},
      {"abc", 9.0, 0.0},
      {"", 9.0, 0.0},
      {nullptr, 40.0, 40.0},
      {nullptr, std::nullopt, 0.0},
      {true, 7.0, 7.0},
      {Json::object(), 7.0, 7.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_DOUBLE_EQ(Tools::parseDouble(c.value, c.defValue), c.expected);
  }
}

TEST(ToolsTest, ParseStringGivesTextFormOfOtherValues) {
  const std::pair<Json, std::string> cases[] = {
      {nullptr, ""},
      {"abc", "abc"},
      {12, "12"},
      {1.5, "1.5"},
      {true, "true"},
      {Json::array({1, "a"}), "[1,\"a\"]"},
      {Json::object({{"k", 1}}), "{\"k\":1}"},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(Tools::parseString(value), expected);
  }
  // A text that is not UTF-8 inside a list must not make the reader fail.
  EXPECT_NO_THROW(Tools::parseString(Json::array({std::string("\xff")})));
}

TEST(ToolsTest, ContainerReadersCopyOrGiveEmpty) {
  Json map = Json::parse(R"({"z": 1, "a": 2, "m": 3})");
  JsonMap copy = Tools::parseJsonMap(map);
  std::vector<std::string> keys;
  for (const auto& [key, value] : copy) keys.push_back(key);
  // The keys are neither sorted nor reversed, so a copy into a sorting map would fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));

  EXPECT_TRUE(Tools::parseJsonMap(Json::array()).empty());
  EXPECT_TRUE(Tools::parseMap("x").empty());
  EXPECT_EQ(Tools::parseList(Json::array({1, 2})).size(), 2u);
  EXPECT_TRUE(Tools::parseList(Json::object()).empty());
  // Each element goes through its text form, and null becomes "" instead of being dropped, so the
  // list keeps its length and positions.
  EXPECT_EQ(Tools::parseStringList(Json::parse(R"(["a", 1, null, true])")),
            (std::vector<std::string>{"a", "1", "", "true"}));
  EXPECT_TRUE(Tools::parseStringList("a").empty());
}

TEST(ToolsExtTest, ReadsAbsentKeysAsNull) {
  // Several values are stored in another type than the one asked for, such as the integer as "7",
  // so the getters have to convert and not just look up.
  JsonMap map =
      Json::parse(R"({"i": "7", "b": "yes", "s": 3, "d": "1.5", "l": [1], "m": {"x": 1}})")
          .get_ref<const JsonMap&>();
  EXPECT_EQ(ToolsExt::getInt(map, "i"), 7);
  EXPECT_TRUE(ToolsExt::getBool(map, "b"));
  EXPECT_FALSE(ToolsExt::getBool(map, "absent"));
  EXPECT_EQ(ToolsExt::getString(map, "s"), "3");
  EXPECT_EQ(ToolsExt::getString(map, "absent"), "");
  EXPECT_DOUBLE_EQ(ToolsExt::getDouble(map, "d"), 1.5);
  // "volume" is absent and therefore reads as null, which lets the default of 40.0 through.
  EXPECT_DOUBLE_EQ(ToolsExt::getDouble(map, "volume", 40.0), 40.0);
  EXPECT_EQ(ToolsExt::getList(map, "l").size(), 1u);
  EXPECT_EQ(ToolsExt::getJsonMap(map, "m").size(), 1u);
  // The key exists but holds a list, so the map reader gives an empty map.
  EXPECT_TRUE(ToolsExt::getJsonMap(map, "l").empty());
}

}  // namespace
}  // namespace vorna

/*
 * Checks typed reads from configuration data shaped as key, list of entries, "items" list, and an
 * item with a "value". Each test loads a delivery through the fixture and asks for one key as
 * several types. Most types must match the stored value exactly or the result is std::nullopt,
 * while flags are read more leniently and a map request can fall back to the whole item.
 */
#include "vorna_video_paly/utils/cms.h"

#include <gtest/gtest.h>

namespace vorna {
namespace {

class CmsTest : public ::testing::Test {
 protected:
  void load(std::string_view json) {
    // get_ref throws unless the top level is an object, so each delivery must be one. The
    // reference points into a temporary that lives only until this statement ends.
    cms.setConfigData(Json::parse(json).get_ref<const JsonMap&>());
  }
  CMSService cms;
};

TEST_F(CmsTest, ReadsTheFirstItemOfTheFirstEntry) {
  load(R"({"k": [{"items": [{"value": "1"}]}]})");
  EXPECT_EQ(cms.getValue<bool>("k"), true);
  EXPECT_EQ(cms.getValue<std::string>("k"), "1");
  // The text "1" reads as a flag but is not converted to a number.
  EXPECT_EQ(cms.getValue<std::int64_t>("k"), std::nullopt);
  EXPECT_EQ(cms.getValue<double>("k"), std::nullopt);
  EXPECT_EQ(cms.getValue<JsonMap>("k"), std::nullopt);

  load(R"({"k": [{"items": [{"value": 5}, {"value": 6}]}, {"items": [{"value": 7}]}]})");
  EXPECT_EQ(cms.getValue<std::int64_t>("k"), 5);
  EXPECT_EQ(cms.getValue<double>("k"), std::nullopt);  // an integer is not a real
}

TEST_F(CmsTest, TypedValuesOfEachKind) {
  load(R"({
    "real": [{"items": [{"value": 1.5}]}],
    "list": [{"items": [{"value": ["a", "b"]}]}],
    "mixed": [{"items": [{"value": ["a", 1]}]}],
    "map": [{"items": [{"value": {"x": 1}}]}],
    "nullValue": [{"items": [{"value": null, "x": 1}]}],
    "noValue": [{"items": [{"x": 1}]}],
    "flagText": [{"items": [{"value": "no"}]}],
    "flagReal": [{"items": [{"value": 1.0}]}]
  })");
  EXPECT_EQ(cms.getValue<double>("real"), 1.5);
  EXPECT_EQ(cms.getValue<std::vector<std::string>>("list"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(cms.getValue<JsonList>("mixed")->size(), 2u);
  // One element that is not a text makes the whole typed list absent; no partial list is returned.
  EXPECT_EQ(cms.getValue<std::vector<std::string>>("mixed"), std::nullopt);
  EXPECT_EQ(cms.getValue<JsonMap>("map")->size(), 1u);
  // A null "value" is present: the whole item is the map asked for.
  auto item = cms.getValue<JsonMap>("nullValue");
  ASSERT_TRUE(item);
  EXPECT_EQ(Json(*item), Json::parse(R"({"value": null, "x": 1})"));
  EXPECT_EQ(cms.getValue<std::string>("nullValue"), std::nullopt);
  // With no "value" key the map request yields the item itself, here {"x": 1}.
  EXPECT_EQ(cms.getValue<JsonMap>("noValue")->size(), 1u);
  EXPECT_EQ(cms.getValue<std::string>("noValue"), std::nullopt);
  // Flags read leniently once the item exists.
  EXPECT_EQ(cms.getValue<bool>("noValue"), false);
  EXPECT_EQ(cms.getValue<bool>("flagText"), false);
  EXPECT_EQ(cms.getValue<bool>("flagReal"), false);
}

TEST_F(CmsTest, MalformedDeliveriesReadAsAbsent) {
  // Each row breaks the expected shape at one level. An empty item {} counts as absent even for a
  // flag, unlike the item {"x": 1} above, which reads as false.
  const char* deliveries[] = {
      R"({"k": [{"items": []}]})",
      R"({"k": []})",
      R"({"k": {"items": [{"value": "1"}]}})",
      R"({"k": [{"items": {"value": "1"}}]})",
      R"({"k": [[{"value": "1"}]]})",
      R"({"k": [{"items": [["1"]]}]})",
      R"({"k": [{"items": [{}]}]})",
      R"({"k": "1"})",
      R"({"other": [{"items": [{"value": "1"}]}]})",
  };
  for (const char* delivery : deliveries) {
    SCOPED_TRACE(delivery);
    load(delivery);
    EXPECT_EQ(cms.getValue<bool>("k"), std::nullopt);
    EXPECT_EQ(cms.getValue<std::string>("k"), std::nullopt);
    EXPECT_EQ(cms.getValue<JsonMap>("k"), std::nullopt);
    EXPECT_EQ(cms.getValue<std::vector<std::string>>("k"), std::nullopt);
  }
}

TEST_F(CmsTest, NothingBeforeAnyDataAndAfterAnEmptyDelivery) {
  EXPECT_EQ(cms.getValue<bool>("k"), std::nullopt);
  load(R"({"k": [{"items": [{"value": true}]}]})");
  EXPECT_EQ(cms.getValue<bool>("k"), true);
  // An empty delivery clears the earlier data, so the flag read just before must be gone.
  cms.setConfigData(std::nullopt);
  EXPECT_EQ(cms.getValue<bool>("k"), std::nullopt);
}

}  // namespace
}  // namespace vorna

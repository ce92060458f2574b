/*
 * Checks that JSON encoding and decoding report failure as std::nullopt instead of throwing, and
 * that decoding also refuses a value of another type than the one asked for.
 */
#include "vorna_video_paly/utils/json.h"

#include <gtest/gtest.h>

namespace vorna {
namespace {

TEST(JsonTest, EncodeKeepsOrderAndRefusesBadUtf8) {
  Json value = Json::parse(R"({"z": 1, "a": [true, null, 1.5]})");
  EXPECT_EQ(tryJSONEncode(value), R"({"z":1,"a":[true,null,1.5]})");
  // These bytes can never occur in UTF-8; the next case is a two-byte sequence cut short inside a
  // map.
  EXPECT_EQ(tryJSONEncode(Json("\xff\xfe")), std::nullopt);
  EXPECT_EQ(tryJSONEncode(Json::object({{"k", "\xc3"}})), std::nullopt);
}

TEST(JsonTest, DecodeGivesTheValueOnlyWhenOfTheWantedType) {
  EXPECT_EQ(tryJSONDecode<JsonMap>(R"({"a": 1})")->size(), 1u);
  EXPECT_EQ(tryJSONDecode<JsonMap>("[1]"), std::nullopt);
  EXPECT_EQ(tryJSONDecode<JsonList>("[1, 2]")->size(), 2u);
  EXPECT_EQ(tryJSONDecode<std::string>(R"("x")"), "x");
  EXPECT_EQ(tryJSONDecode<std::int64_t>("7"), 7);
  // Written as a real, so it is no integer even though its value is whole.
  EXPECT_EQ(tryJSONDecode<std::int64_t>("7.0"), std::nullopt);
  EXPECT_EQ(tryJSONDecode<double>("7.5"), 7.5);
  EXPECT_EQ(tryJSONDecode<bool>("true"), true);
  // Json accepts any type, so a parsed null is a present value and differs from the nullopt of a
  // failed parse.
  EXPECT_EQ(tryJSONDecode<Json>("null"), Json());
  for (const char* text : {"", "{", "not json", "{\"a\":}", "[1] trailing"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(tryJSONDecode<Json>(text), std::nullopt);
  }
}

}  // namespace
}  // namespace vorna

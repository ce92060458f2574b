/*
 * Checks how toUploadRecord() turns a CustomEvent into the JSON of an upload record: which keys it
 * writes, in what order, and what it leaves out.
 */
#include "perfwatch/upload_record.h"

#include <gtest/gtest.h>

namespace perfwatch {
namespace {

using Json = nlohmann::ordered_json;

TEST(UploadRecordTest, FullRecordInUploadOrder) {
  CustomEvent event;
  event.message = "接口请求耗时";
  event.category = 110;
  event.value = 35.5;
  event.success = true;
  event.dimension1 = "a";
  event.dimension2 = "b";
  event.dimension3 = "c";
  event.dimension4 = "d";
  event.dimension5 = "e";
  // `b1` and `b5` come out as `w_bl1` and `w_bl5`; the other two keys must not appear.
  event.data = std::map<std::string, std::string>{
      {"b5", "five"}, {"b1", "one"}, {"wl_avgv2", "12"}, {"x", "dropped"}};
  UploadRecord record = toUploadRecord(event);
  EXPECT_EQ(record.logType, "tulidx");
  // Comparing dumped text checks the key order too, as ordered_json keeps insertion order.
  EXPECT_EQ(record.data.dump(), Json::parse(R"({"msg": "接口请求耗时", "category": 110,
      "wl_avgv1": 35.5, "w_succ": "1", "c1": "a", "c2": "b", "c3": "c", "c4": "d", "c5": "e",
      "w_bl1": "one", "w_bl5": "five"})")
                                    .dump());
}

TEST(UploadRecordTest, AbsentValuesAreLeftOut) {
  CustomEvent event;
  event.message = "m";
  event.category = 109;
  UploadRecord record = toUploadRecord(event);
  // An unset `success` is still written, as "0", unlike the absent value and dimensions.
  EXPECT_EQ(record.data, Json::parse(R"({"msg": "m", "category": 109, "w_succ": "0"})"));
}

}  // namespace
}  // namespace perfwatch

/*
 * Drives the plugin from the UI module's side and checks both what it answers and what reaches the
 * reporting library. Each call goes through the channel and the event loop to the plugin, which
 * writes a log line and calls the library; the library appends one JSON line per call to the
 * record file, which the tests read back. The file is removed before each test, so its content
 * comes from that test alone.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "reporting_fixture.h"

namespace trelk_uploader {
namespace {

using json = nlohmann::ordered_json;
using plugins_test::IsNotImplemented;
using plugins_test::SuccessValue;
using testing::HasSubstr;
using testing::Not;
using tulo::EncodableMap;
using tulo::EncodableValue;

// The tests search the output for this text, so it must not occur in any other value they pass.
constexpr const char* kSecret = "0123456789abcdef";

// Registers the plugin on a fresh engine.
class TrelkUploaderPluginTest : public ReportingFixture {
 protected:
  void SetUp() override {
    // The base setup must come first: it clears the old record and sets the environment variable
    // naming the record file before the plugin is registered.
    ReportingFixture::SetUp();
    Register(m_registrar);
  }

  // Calls `method`, expects the empty success answer and gives what it wrote on
  // standard output.
  std::string CallAndExpectSuccess(const std::string& method, const EncodableValue& arguments) {
    // Call drains the event loop before it returns, so the handler's output falls inside the
    // capture. Captures of the same stream cannot be nested, so this must not be used while a test
    // holds its own.
    testing::internal::CaptureStdout();
    const tulo::MethodResponse response = Call(method, arguments);
    std::string out = testing::internal::GetCapturedStdout();
    const std::optional<EncodableValue> value = SuccessValue(response);
    // An error or a not-implemented answer gives no value, and a success carrying data is not
    // null; both fail here.
    EXPECT_TRUE(value && value->isNull()) << method << " did not answer an empty success";
    return out;
  }

  // The record lines, their keys in the order the library wrote them.
  std::vector<json> Records() const {
    std::vector<json> records;
    std::istringstream lines(RecordText());
    // A line that is not valid JSON makes parse throw, which fails the test; an absent record file
    // gives an empty list.
    for (std::string line; std::getline(lines, line);) records.push_back(json::parse(line));
    return records;
  }
};

// Both parameters are EncodableValue rather than texts or maps, so that cases can also pass a
// wrong kind.
EncodableValue Report(EncodableValue logType, EncodableValue data) {
  return EncodableMap{{"logType", std::move(logType)}, {"data", std::move(data)}};
}

TEST_F(TrelkUploaderPluginTest, ReportReachesTheLibraryAsKeysAndValuesInKeyOrder) {
  const std::string out = CallAndExpectSuccess(
      "trelkReport", Report("tulapi", EncodableMap{{"b", "2"}, {"a", "1"}}));
  EXPECT_EQ(out, "TrelkUploaderPlugin logType=tulapi\n");
  const std::vector<json> records = Records();
  ASSERT_EQ(records.size(), 1u);
  // The JSON library reads a list of pairs that each start with a text as an object, while the
  // four plain texts under "items" stay an array. The count is of texts, not entries: two entries
  // give 4.
  EXPECT_EQ(records[0], json({{"call", "DunlaReporterSend"},
                              {"logType", "tulapi"},
                              {"items", {"a", "1", "b", "2"}},
                              {"count", 4}}));
}

TEST_F(TrelkUploaderPluginTest, ValuesThatAreNotTextsAreSentAsEmptyTexts) {
  CallAndExpectSuccess("trelkReport",
                       Report("tulidx", EncodableMap{{"s", "x"},
                                                     {"n", std::int32_t{5}},
                                                     {"f", true},
                                                     {"d", 1.5},
                                                     {"m", EncodableMap{{"k", "v"}}},
                                                     {std::int32_t{7}, "seven"}}));
  const std::vector<json> records = Records();
  ASSERT_EQ(records.size(), 1u);
  // The key 7 is not a text, so it becomes "" and sorts first but keeps its value "seven"; 5,
  // true, 1.5 and the inner map become "" under their own keys. Six entries make twelve texts.
  EXPECT_EQ(records[0]["items"],
            json({"", "seven", "d", "", "f", "", "m", "", "n", "", "s", "x"}));
  EXPECT_EQ(records[0]["count"], 12);
}

TEST_F(TrelkUploaderPluginTest, ReportsWithoutLogTypeOrDataSendNothingAndSucceed) {
  const struct {
    const char* name;
    EncodableValue arguments;
    // True where the log type is a text: the plugin logs it before it looks at the data, so an
    // empty report still leaves a line.
    bool logsType;
  } cases[] = {
      {"empty data", Report("tulpv", EncodableMap{}), true},
      {"no data", EncodableMap{{"logType", "tulpv"}}, true},
      {"data not a map", Report("tulpv", "a=1"), true},
      {"no log type", EncodableMap{{"data", EncodableMap{{"a", "1"}}}}, false},
      {"log type not a text", Report(std::int32_t{3}, EncodableMap{{"a", "1"}}), false},
      {"argument not a map", EncodableValue("tulpv"), false},
      {"no argument", EncodableValue(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = CallAndExpectSuccess("trelkReport", c.arguments);
    EXPECT_EQ(out.find("logType=") != std::string::npos, c.logsType) << out;
  }
  // All seven calls share one record file, so a single check at the end covers them.
  EXPECT_EQ(RecordText(), "");
}

// The record of an init call: the library's parameters in their order, the key redacted.
json InitRecord(const char* appId, const char* uid, const char* version, int intl, int debug,
                int isVorna) {
  return {{"call", "DunlaReporterInit3"}, {"appId", appId}, {"appSecret", "<redacted>"},
          {"uid", uid}, {"version", version}, {"intl", intl}, {"debug", debug},
          {"isVorna", isVorna}};
}

// The first case leaves out "debug", which must arrive as 0, and carries "prd", which the plugin
// does not read. With no keys at all the library is still called, with empty texts and zeros.
TEST_F(TrelkUploaderPluginTest, InitPassesTheSevenValuesInOrder) {
  const struct {
    const char* name;
    EncodableValue arguments;
    json expected;
  } cases[] = {
      {"as the UI module sends it (no debug)",
       EncodableMap{{"appId", "app-1"}, {"appSecret", kSecret}, {"prd", ""}, {"bver", ""},
                    {"uid", "user-7"}, {"intl", false}, {"isVorna", false}},
       InitRecord("app-1", "user-7", "", 0, 0, 0)},
      {"every flag set",
       EncodableMap{{"appId", "a"}, {"appSecret", kSecret}, {"uid", "u"}, {"bver", "2.1"},
                    {"intl", true}, {"debug", true}, {"isVorna", true}},
       InitRecord("a", "u", "2.1", 1, 1, 1)},
      {"nothing given", EncodableMap{}, InitRecord("", "", "", 0, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CallAndExpectSuccess("init", c.arguments);
  }
  const std::vector<json> records = Records();
  // The size is asserted before the loop because the records are matched to the cases by index.
  ASSERT_EQ(records.size(), std::size(cases));
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Comparing the dumped texts also compares the order of the keys, and a failure prints both
    // records whole.
    EXPECT_EQ(records[i].dump(), cases[i].expected.dump());
  }
}

TEST_F(TrelkUploaderPluginTest, TheKeyIsWrittenNowhere) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Registering again within the capture puts the output of registration under the check too. The
  // fixture's Register cannot be used for it, since it starts a stdout capture of its own.
  tulo::PluginRegistrar second(m_hub.nativeSide());
  TrelkUploaderPluginCApiRegisterWithRegistrar(plugins_test::RegistrarRef(second));
  Call("init", EncodableMap{{"appId", "a"}, {"appSecret", kSecret}, {"uid", "u"}});
  Call("trelkReport", Report("tulerr", EncodableMap{{"w_msg", "x"}}));
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // The positive checks on the output and the record show that init really ran, so the absence of
  // the key is not merely due to empty text.
  EXPECT_THAT(out, HasSubstr("appId=a"));
  EXPECT_THAT(out, Not(HasSubstr(kSecret)));
  EXPECT_THAT(err, Not(HasSubstr(kSecret)));
  EXPECT_THAT(RecordText(), HasSubstr("DunlaReporterInit3"));
  EXPECT_THAT(RecordText(), Not(HasSubstr(kSecret)));
}

TEST_F(TrelkUploaderPluginTest, OtherMethodsAreNotImplemented) {
  // "Init" shows that names are matched by case. The arguments would make a valid report, so only
  // the method name keeps them from being sent.
  for (const char* method : {"flush", "Init", ""}) {
    SCOPED_TRACE(method);
    EXPECT_TRUE(IsNotImplemented(Call(method, Report("tulpv", EncodableMap{{"a", "1"}}))));
  }
  EXPECT_EQ(RecordText(), "");
}

}  // namespace
}  // namespace trelk_uploader

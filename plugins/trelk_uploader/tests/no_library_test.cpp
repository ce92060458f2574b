// Runs the plugin from a folder without the reporting library beside it: every call
// still succeeds.

#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "reporting_fixture.h"

namespace trelk_uploader {
namespace {

using plugins_test::SuccessValue;
using tulo::EncodableMap;
using tulo::EncodableValue;

using NoLibraryTest = ReportingFixture;

TEST_F(NoLibraryTest, LoadErrorIsLoggedOncePerRegistrationAndCallsStillSucceed) {
  const std::regex loadError("LoadLibrary HobarDunlaCore\\.dll error, error=\\S.*\n");
  EXPECT_TRUE(std::regex_match(Register(m_registrar), loadError));

  const struct {
    const char* method;
    EncodableValue arguments;
  } calls[] = {
      {"init", EncodableMap{{"appId", "a"}, {"appSecret", "0123456789abcdef"}, {"uid", "u"}}},
      {"trelkReport", EncodableMap{{"logType", "tulapi"}, {"data", EncodableMap{{"a", "1"}}}}},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.method);
    const std::optional<EncodableValue> value = SuccessValue(Call(call.method, call.arguments));
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(value->isNull());
  }
  EXPECT_FALSE(std::filesystem::exists(m_recordFile));

  // Nothing was loaded, so the next window's registration looks again.
  tulo::PluginRegistrar next(m_hub.nativeSide());
  EXPECT_TRUE(std::regex_match(Register(next), loadError));
}

}  // namespace
}  // namespace trelk_uploader

// Runs the plugin beside a reporting library that lacks the report entry point: the
// library stays loaded with what it has, and every call still succeeds.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "plugin_channel.h"
#include "trelk_uploader_plugin_c_api.h"

namespace trelk_uploader {
namespace {

using plugins_test::RegistrarRef;
using plugins_test::SuccessValue;
using tulo::EncodableMap;

class PartialLibraryTest : public plugins_test::PluginChannelTest {
 protected:
  void SetUp() override {
    m_recordFile = std::filesystem::path(testing::TempDir()) / "trelk_partial_library.txt";
    std::filesystem::remove(m_recordFile);
    setenv("PEXA_REPORTING_LOG", m_recordFile.c_str(), 1);
  }
  void TearDown() override { unsetenv("PEXA_REPORTING_LOG"); }

  std::string Register(tulo::PluginRegistrar& registrar) {
    testing::internal::CaptureStdout();
    TrelkUploaderPluginCApiRegisterWithRegistrar(RegistrarRef(registrar));
    return testing::internal::GetCapturedStdout();
  }
  std::string RecordText() const {
    std::ifstream in(m_recordFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path m_recordFile;
};

TEST_F(PartialLibraryTest, MissingReportEntryPointIsLoggedAndTheLibraryIsNotLoadedAgain) {
  EXPECT_EQ(Register(m_registrar),
            "TRELKTuloPlugin, LoadLibrary HobarDunlaCore.dll error, no found DunlaReporterSend\n");

  const std::optional<tulo::EncodableValue> init =
      SuccessValue(Call("appMonitor", "init", EncodableMap{{"appId", "app-1"}}));
  ASSERT_TRUE(init.has_value());
  const std::optional<tulo::EncodableValue> report = SuccessValue(Call(
      "appMonitor", "trelkReport",
      EncodableMap{{"logType", "tulapi"}, {"data", EncodableMap{{"a", "1"}}}}));
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(RecordText(), "DunlaReporterInit3 app-1\n");

  tulo::PluginRegistrar next(m_hub.nativeSide());
  EXPECT_EQ(Register(next), "");
}

}  // namespace
}  // namespace trelk_uploader

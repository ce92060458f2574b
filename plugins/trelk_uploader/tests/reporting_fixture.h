#pragma once

// Fixture of the plugin's tests: one engine's registrar and messenger, and the reporting
// library's record file in the test's own temporary place.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "plugin_channel.h"
#include "trelk_uploader_plugin_c_api.h"

namespace trelk_uploader {

class ReportingFixture : public plugins_test::PluginChannelTest {
 protected:
  void SetUp() override {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    m_recordFile = std::filesystem::path(testing::TempDir()) /
                   (std::string("trelk_") + test->test_suite_name() + "_" + test->name() + ".log");
    std::filesystem::remove(m_recordFile);
    setenv("PEXA_REPORTING_LOG", m_recordFile.c_str(), 1);
  }
  void TearDown() override { unsetenv("PEXA_REPORTING_LOG"); }

  // Registers the plugin on `registrar` and gives what registration wrote on standard
  // output.
  std::string Register(tulo::PluginRegistrar& registrar) {
    testing::internal::CaptureStdout();
    TrelkUploaderPluginCApiRegisterWithRegistrar(plugins_test::RegistrarRef(registrar));
    return testing::internal::GetCapturedStdout();
  }

  tulo::MethodResponse Call(const std::string& method, const tulo::EncodableValue& arguments = {}) {
    return PluginChannelTest::Call("appMonitor", method, arguments);
  }

  // What the reporting library recorded; empty when it recorded nothing.
  std::string RecordText() const {
    std::ifstream in(m_recordFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path m_recordFile;
};

}  // namespace trelk_uploader

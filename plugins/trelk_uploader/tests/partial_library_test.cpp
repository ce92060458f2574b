// Runs the plugin beside a reporting library that lacks the report entry point: the
// library stays loaded with what it has, and every call still succeeds.

#include <gtest/gtest.h>

#include "reporting_fixture.h"

namespace trelk_uploader {
namespace {

using plugins_test::SuccessValue;
using tulo::EncodableMap;

using PartialLibraryTest = ReportingFixture;

TEST_F(PartialLibraryTest, MissingReportEntryPointIsLoggedAndTheLibraryIsNotLoadedAgain) {
  EXPECT_EQ(Register(m_registrar),
            "TRELKTuloPlugin, LoadLibrary HobarDunlaCore.dll error, no found DunlaReporterSend\n");

  EXPECT_TRUE(SuccessValue(Call("init", EncodableMap{{"appId", "app-1"}})).has_value());
  EXPECT_TRUE(SuccessValue(Call("trelkReport", EncodableMap{{"logType", "tulapi"},
                                                            {"data", EncodableMap{{"a", "1"}}}}))
                  .has_value());
  EXPECT_EQ(RecordText(), "DunlaReporterInit3 app-1\n");

  tulo::PluginRegistrar next(m_hub.nativeSide());
  EXPECT_EQ(Register(next), "");
}

}  // namespace
}  // namespace trelk_uploader

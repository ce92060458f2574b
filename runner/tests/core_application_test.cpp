// A process whose thread already runs a non-widget application gets no
// window from either open function, and the reason on standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>

#include "win_tulo_module.h"

namespace {

using ::testing::HasSubstr;

TEST(CoreApplication, BothOpenFunctionsRefuseAndSayWhy) {
  const char16_t* wideArgs[] = {u"a=1"};
  const char* args[] = {"a=1"};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(
      OpenTuloModuleWindowW(u"t", u"", 0, 0, 100, 100, 0, RUNNER_TEST_PROJECT u"", wideArgs, 1),
      nullptr);
  const std::string wideReason = ::testing::internal::GetCapturedStderr();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(OpenTuloModuleWindowUTF8("t", "", 0, 0, 100, 100, 0, RUNNER_TEST_PROJECT, args, 1),
            nullptr);
  const std::string utf8Reason = ::testing::internal::GetCapturedStderr();
  for (const auto& reason : {wideReason, utf8Reason}) {
    EXPECT_THAT(reason, HasSubstr("needs a QApplication"));
    EXPECT_THAT(reason, HasSubstr("QCoreApplication"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

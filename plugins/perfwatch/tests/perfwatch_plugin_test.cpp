/*
 * Drives the plugin through its channel as a caller would and checks the replies. Most tests
 * register through the C entry point, send a method name with Call and unpack the response; the
 * refresh rate test installs its own plugin to control the source. The version provider is shared
 * by the whole process, so the fixture resets it after each test.
 */
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include "perfwatch_plugin.h"
#include "perfwatch_plugin_c_api.h"
#include "plugin_channel.h"
#include "platform_version.h"

namespace perfwatch {
namespace {

using plugins_test::IsNotImplemented;
using plugins_test::RegistrarRef;
using plugins_test::SuccessValue;

// Poses as a fixed system version.
class FixedVersionProvider final : public VersionProvider {
 public:
  explicit FixedVersionProvider(SystemVersion version) : m_version(std::move(version)) {}
  SystemVersion Current() const override { return m_version; }

 private:
  SystemVersion m_version;
};

class PerfwatchPluginTest : public plugins_test::PluginChannelTest {
 protected:
  // Without this reset a fixed version would leak into later tests, such as the one that expects
  // the running system.
  ~PerfwatchPluginTest() override { SetVersionProvider(nullptr); }

  // Hides the base class's Call, hence the qualified name inside.
  tulo::MethodResponse Call(const std::string& method) {
    return PluginChannelTest::Call("perfwatch", method);
  }
};

TEST_F(PerfwatchPluginTest, AnswersThePlatformVersionOfTheProviderInForceAtRegistration) {
  // 6.3 counts as 8 because it lies between the 6.2 and 10.0 steps, a service pack does not change
  // the 7, and 6.0 leaves the bare name with its trailing space.
  const struct {
    SystemVersion version;
    const char* expected;
  } cases[] = {
      {{"Windows", 10, 0, 0, ""}, "Windows 10+"},
      {{"Windows", 6, 3, 0, ""}, "Windows 8"},
      {{"Windows", 6, 1, 1, ""}, "Windows 7"},
      {{"Windows", 6, 0, 0, ""}, "Windows "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Must come before registration: a plugin takes the provider once, when it is built, so each
    // case also needs a new registrar and plugin.
    SetVersionProvider(std::make_shared<FixedVersionProvider>(c.version));
    tulo::PluginRegistrar registrar(m_hub.nativeSide());
    PerfwatchPluginCApiRegisterWithRegistrar(RegistrarRef(registrar));
    const std::optional<tulo::EncodableValue> value = SuccessValue(Call("getPlatformVersion"));
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, tulo::EncodableValue(c.expected));
  }
}

TEST_F(PerfwatchPluginTest, DefaultProviderNamesTheRunningSystem) {
  PerfwatchPluginCApiRegisterWithRegistrar(RegistrarRef(m_registrar));
  const std::optional<tulo::EncodableValue> value = SuccessValue(Call("getPlatformVersion"));
  ASSERT_TRUE(value.has_value());
  // The expected text is computed, since it depends on the machine running the test.
  EXPECT_EQ(*value, tulo::EncodableValue(PlatformVersionText(UnameVersionProvider().Current())));
}

TEST_F(PerfwatchPluginTest, RefreshRateIsThePrimaryScreensAsARealNumber) {
  // Needs a running GUI application with a screen; otherwise the plugin would answer with an
  // error.
  ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
  PerfwatchPluginCApiRegisterWithRegistrar(RegistrarRef(m_registrar));
  const std::optional<tulo::EncodableValue> value = SuccessValue(Call("getRefreshRate"));
  ASSERT_TRUE(value.has_value());
  ASSERT_TRUE(value->holds<double>());
  EXPECT_DOUBLE_EQ(*value->getIf<double>(), QGuiApplication::primaryScreen()->refreshRate());
}

TEST_F(PerfwatchPluginTest, RefreshRateOfTheSourceAndAnErrorWithoutOne) {
  // Registration always uses the real screen, so this sets the handler directly. The lambda's
  // shared_ptr keeps the plugin alive, as no registrar owns it here.
  auto install = [&](PerfwatchPlugin::RefreshRateSource source) {
    auto plugin = std::make_shared<PerfwatchPlugin>(CurrentVersionProvider(), std::move(source));
    tulo::MethodChannel(m_hub.nativeSide(), "perfwatch")
        .setMethodCallHandler([plugin](const tulo::MethodCall& call,
                                       std::unique_ptr<tulo::MethodResult> result) {
          plugin->HandleMethodCall(call, std::move(result));
        });
  };
  install([] { return std::optional<double>(59); });
  const std::optional<tulo::EncodableValue> value = SuccessValue(Call("getRefreshRate"));
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, tulo::EncodableValue(59.0));

  // Takes over the same channel with a source that has no rate, which must come back as an error
  // reply and not as a missing answer.
  install([] { return std::optional<double>(); });
  const tulo::MethodResponse response = Call("getRefreshRate");
  const auto* error = std::get_if<tulo::MethodError>(&response);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, "UNAVAILABLE");
}

TEST_F(PerfwatchPluginTest, StartTimeIsMinusOneOnEveryCall) {
  PerfwatchPluginCApiRegisterWithRegistrar(RegistrarRef(m_registrar));
  // Repeated because each call resets the stored value after replying; the later rounds show that
  // the answer stays the same.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::optional<tulo::EncodableValue> value = SuccessValue(Call("getStartTime"));
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, tulo::EncodableValue("-1"));
  }
}

TEST_F(PerfwatchPluginTest, OtherMethodsAreNotImplemented) {
  PerfwatchPluginCApiRegisterWithRegistrar(RegistrarRef(m_registrar));
  // "getstarttime" differs from a real method only in case, which shows that the lookup is
  // case-sensitive.
  for (const char* method : {"flush", "getstarttime", ""}) {
    SCOPED_TRACE(method);
    EXPECT_TRUE(IsNotImplemented(Call(method)));
  }
}

}  // namespace
}  // namespace perfwatch

/*
 * Tests the reporting library through its exported symbols, as a program that loads it at run time
 * would. Each test gets an empty log file named by the environment variable, calls functions
 * looked up through fn, then reads the file back as JSON and compares it with the calls made. The
 * cases cover argument recording and redaction, refused handles, null texts and the configured
 * status, calls from several threads, and loading by the Windows name.
 */
#include "pexa/reporting/hobar_dunla_core.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "pexa/win/dynamic_library.h"

namespace pexa::reporting {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Passed as both the app secret and the init key, then searched for in the log and in the captured
// output.
constexpr const char* kSecret = "5ef8d71e21ed1552";

// The library loaded with dlopen, as its users load it, and a fresh log file.
class ReportingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at once apart. Tests within one process share
    // the name, so any leftover file is removed first.
    m_log = fs::temp_directory_path() / ("pexa-reporting-" + std::to_string(::getpid()) + ".log");
    fs::remove(m_log);
    ::setenv(kLogEnv, m_log.c_str(), 1);
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so the tests reach them
    // through dlsym on this handle. RTLD_NOW makes an unresolved function fail here and not in the
    // middle of a test.
    m_lib = ::dlopen(PEXA_REPORTING_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_lib, nullptr) << ::dlerror();
  }
  void TearDown() override {
    ::unsetenv(kLogEnv);
    ::unsetenv(kInitStatusEnv);
    fs::remove(m_log);
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the library may not have
    // been loaded.
    if (m_lib) ::dlclose(m_lib);
  }
  template <typename Fn>
  Fn* fn(const char* name) {
    // dlsym gives an untyped address, so the cast trusts Fn. The aliases passed in are taken from
    // the header's declarations and follow any change of signature there.
    auto* f = reinterpret_cast<Fn*>(::dlsym(m_lib, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  std::string logText() const {
    std::ifstream in(m_log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<json> lines() const {
    std::vector<json> out;
    std::ifstream in(m_log);
    // parse throws on a line that is not complete JSON, so a damaged log fails the test that reads
    // it.
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

  fs::path m_log;
  void* m_lib = nullptr;
};

TEST_F(ReportingTest, RecordsEveryCallInOrderWithItsArguments) {
  // Capturing starts before the first library call so that anything printed by any of them is
  // caught.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  fn<DunlaReporterInit3Fn>("DunlaReporterInit3")("app", kSecret, "uid-1", "2.0", 1, 0, 1);
  const char* items[] = {"a", "1", "b", "2"};
  fn<DunlaReporterSendFn>("DunlaReporterSend")("perf", items, 4);
  EXPECT_EQ(fn<DunlaReporterInitFn>("DunlaReporter_Init")("pexa-cloud-disk-pc", kSecret, "dev",
                                                          "/tmp/logs", 0, 1),
            0);
  fn<DunlaReporterAddGlobalInfoFn>("DunlaReporter_AddGlobalInfo")("w_bid", "abc");
  void* log = fn<JsonLogCreateFn>("JSONLog_Create")("jssdkidx");
  ASSERT_NE(log, nullptr);
  fn<JsonLogPutFn>("JSONLog_Put")(log, "category", "101");
  fn<JsonLogPutFn>("JSONLog_Put")(log, "w_msg", "ok");
  fn<JsonLogSendRightNowFn>("JSONLog_SendRightNow")(log);
  fn<JsonLogDestroyFn>("JSONLog_Destroy")(log);
  std::string streams =
      testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();

  auto got = lines();
  // Stops the test before index 4 is read. That is the JSONLog_Create line, the fifth call after
  // the two inits, the send and the global info.
  ASSERT_GE(got.size(), 5u);
  // Handle numbers count up for the life of the loaded library.
  const json handle = got[4]["handle"];
  ASSERT_TRUE(handle.is_number_unsigned());
  // These are plain json objects, which compare without regard to key order. A braced list of
  // pairs that start with a string becomes an object, as in "fields", while the flat list in
  // "items" becomes an array.
  const json expected[] = {
      {{"call", "DunlaReporterInit3"},
       {"appId", "app"},
       {"appSecret", "<redacted>"},
       {"uid", "uid-1"},
       {"version", "2.0"},
       {"intl", 1},
       {"debug", 0},
       {"isVorna", 1}},
      {{"call", "DunlaReporterSend"},
       {"logType", "perf"},
       {"items", {"a", "1", "b", "2"}},
       {"count", 4}},
      {{"call", "DunlaReporter_Init"},
       {"appId", "pexa-cloud-disk-pc"},
       {"initKey", "<redacted>"},
       {"deviceId", "dev"},
       {"logFolder", "/tmp/logs"},
       {"number", 0},
       {"flag", 1},
       {"status", 0}},
      {{"call", "DunlaReporter_AddGlobalInfo"}, {"key", "w_bid"}, {"value", "abc"}},
      {{"call", "JSONLog_Create"}, {"logType", "jssdkidx"}, {"handle", handle}},
      {{"call", "JSONLog_Put"}, {"handle", handle}, {"key", "category"}, {"value", "101"}},
      {{"call", "JSONLog_Put"}, {"handle", handle}, {"key", "w_msg"}, {"value", "ok"}},
      {{"call", "JSONLog_SendRightNow"},
       {"handle", handle},
       {"logType", "jssdkidx"},
       {"fields", {{"category", "101"}, {"w_msg", "ok"}}}},
      {{"call", "JSONLog_Destroy"}, {"handle", handle}},
  };
  // Fatal on a mismatch, because the loop below indexes both sequences with the same i.
  ASSERT_EQ(got.size(), std::size(expected));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i], expected[i]);
  }
  // Searches the raw text and not the parsed fields, so the secret would be found under whatever
  // key it appeared.
  EXPECT_EQ(logText().find(kSecret), std::string::npos);
  EXPECT_EQ(streams.find(kSecret), std::string::npos);
  EXPECT_EQ(streams, "");
}

TEST_F(ReportingTest, DestroyedAndUnknownHandlesAreRefused) {
  void* log = fn<JsonLogCreateFn>("JSONLog_Create")("jssdkidx");
  fn<JsonLogDestroyFn>("JSONLog_Destroy")(log);
  fn<JsonLogDestroyFn>("JSONLog_Destroy")(log);
  fn<JsonLogPutFn>("JSONLog_Put")(log, "k", "v");
  fn<JsonLogSendRightNowFn>("JSONLog_SendRightNow")(log);
  // The address of a local variable is a valid pointer that the library never handed out, so it
  // must be refused as unknown and not as destroyed. The null handle below gets the same answer.
  int notAHandle = 0;
  fn<JsonLogDestroyFn>("JSONLog_Destroy")(&notAHandle);
  fn<JsonLogPutFn>("JSONLog_Put")(nullptr, "k", "v");

  // Seven calls were made: a create and a destroy that succeed, then five refusals. That is why
  // refusals[i] is compared with got[i + 2].
  auto got = lines();
  ASSERT_EQ(got.size(), 7u);
  const std::pair<const char*, const char*> refusals[] = {
      {"JSONLog_Destroy", "destroyed handle"},
      {"JSONLog_Put", "destroyed handle"},
      {"JSONLog_SendRightNow", "destroyed handle"},
      {"JSONLog_Destroy", "unknown handle"},
      {"JSONLog_Put", "unknown handle"}};
  for (size_t i = 0; i < std::size(refusals); ++i) {
    SCOPED_TRACE(i);
    const json& line = got[i + 2];
    EXPECT_EQ(line["call"], refusals[i].first);
    EXPECT_EQ(line["refused"], refusals[i].second);
    // A refused put leaves before its arguments are added, so the line carries the refusal without
    // the key.
    EXPECT_FALSE(line.contains("key"));
  }
  // A destroyed handle is still reported under its old number, while one the library does not know
  // has no number and is recorded as null.
  EXPECT_EQ(got[2]["handle"], got[0]["handle"]);
  EXPECT_TRUE(got[5]["handle"].is_null());
}

TEST_F(ReportingTest, InitStatusAndNullTextsAreRecorded) {
  ::setenv(kInitStatusEnv, "3", 1);
  // The variable is set after the library was loaded and still counts, because the status is read
  // at each init call.
  EXPECT_EQ(fn<DunlaReporterInitFn>("DunlaReporter_Init")("a", nullptr, nullptr, "f", 0, 1), 3);
  // The count of 2 goes with a null array on purpose: the library must record null and not read
  // two texts through it.
  fn<DunlaReporterSendFn>("DunlaReporterSend")(nullptr, nullptr, 2);
  auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["status"], 3);
  EXPECT_EQ(got[0]["initKey"], "<redacted>");
  EXPECT_TRUE(got[0]["deviceId"].is_null());
  EXPECT_TRUE(got[1]["logType"].is_null());
  EXPECT_TRUE(got[1]["items"].is_null());
}

TEST_F(ReportingTest, ConcurrentCallsGiveWholeLines) {
  // Looked up once on the main thread, so the workers share the pointers and do nothing but call
  // the library.
  auto create = fn<JsonLogCreateFn>("JSONLog_Create");
  auto put = fn<JsonLogPutFn>("JSONLog_Put");
  auto destroy = fn<JsonLogDestroyFn>("JSONLog_Destroy");
  std::vector<std::thread> threads;
  // Four threads, 25 rounds and three calls a round give the 300 lines expected below.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        void* log = create("jssdkidx");
        // The temporary string dies when the call returns, so the library has to copy it. Its 200
        // characters make the lines longer, giving mixed output more chance to show.
        put(log, "k", std::string(200, 'x').c_str());
        destroy(log);
      }
    });
  }
  for (auto& t : threads) t.join();
  auto got = lines();  // parse fails on a torn line
  ASSERT_EQ(got.size(), 300u);
  // Each thread uses only the handle it has just created, so a refusal would mean that the handle
  // tables mixed up logs of different threads.
  for (const auto& line : got) EXPECT_FALSE(line.contains("refused")) << line;
}

TEST_F(ReportingTest, WindowsNameResolvesToTheLibraryInItsFolder) {
  // Keeps what is printed to stderr during loading out of the test output; the captured text is
  // dropped unchecked.
  testing::internal::CaptureStderr();
  auto lib = win::DynamicLibrary::LoadFromFolder(fs::path(PEXA_REPORTING_LIBRARY).parent_path(),
                                                 kWindowsName);
  testing::internal::GetCapturedStderr();
  // Fatal, since the checks below go through `lib`.
  ASSERT_TRUE(lib);
  // The Windows file name must lead to the very library file that the other tests open directly.
  EXPECT_EQ(lib->path(), fs::path(PEXA_REPORTING_LIBRARY));
  EXPECT_NE(lib->Symbol("JSONLog_Create"), nullptr);
}

}  // namespace
}  // namespace pexa::reporting

#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace tulo_test {

// Runs `body` in a new run of this test program that runs only the current
// test (the "threadsafe" death-test style starts the program again), for a
// test that needs something a process does once (loading a library) not yet
// done, whatever ran before it in this program. Its failures fail the test;
// they and what it prints show in this one. The current test's code before
// the call runs in both processes.
inline void inFreshProcess(const std::function<void()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The new run tells its listeners nothing: its failures are taken
        // here and written to standard error, which this run shows.
        ::testing::TestPartResultArray results;
        {
          ::testing::ScopedFakeTestPartResultReporter taken(
              ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
          body();
        }
        bool failed = false;
        for (int i = 0; i < results.size(); ++i) {
          const ::testing::TestPartResult& result = results.GetTestPartResult(i);
          if (!result.failed()) continue;
          failed = true;
          std::fprintf(stderr, "%s:%d: Failure\n%s\n",
                       result.file_name() ? result.file_name() : "?", result.line_number(),
                       result.message());
        }
        std::fflush(nullptr);
        std::_Exit(failed ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "")
      << "the test failed in its own process (its output is above)";
}

}  // namespace tulo_test

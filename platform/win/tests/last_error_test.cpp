/*
 * Checks how errno values become Windows error codes, how the last code is kept for each thread,
 * and which message text belongs to a code. The mapping cannot be reversed, since some errno
 * values share a code, as EACCES and EPERM share 5. The last test chains the two lookups, from
 * errno to code to message.
 */
#include "pexa/win/last_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace pexa::win {
namespace {

TEST(LastErrorTest, ErrnoMapTable) {
  const struct {
    int errnum;
    WinError code;
  } cases[] = {
      {0, 0},
      {ENOENT, 2},
      {ENOTDIR, 3},
      {EMFILE, 4},
      {ENFILE, 4},
      {EACCES, 5},
      {EPERM, 5},
      {EEXIST, 183},
      {ECANCELED, 995},
      {EINVAL, 87},
      {ENOTEMPTY, 145},
      {EPIPE, 109},
      {EDOM, error::kGenFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errnum);
    EXPECT_EQ(WinErrorFromErrno(c.errnum), c.code);
    EXPECT_EQ(SetLastErrorFromErrno(c.errnum), c.code);
    EXPECT_EQ(GetLastError(), c.code);
  }
}

TEST(LastErrorTest, CodeIsPerThread) {
  SetLastError(error::kAccessDenied);
  // Starts at a value that neither thread sets, so kSuccess can only come from the read in the new
  // thread.
  WinError seenInThread = 1234;
  std::thread other([&] {
    seenInThread = GetLastError();
    SetLastError(error::kPathNotFound);
  });
  other.join();
  EXPECT_EQ(seenInThread, error::kSuccess);
  EXPECT_EQ(GetLastError(), error::kAccessDenied);
}

TEST(LastErrorTest, SystemMessagesAsTheSystemFormatsThem) {
  EXPECT_EQ(SystemMessage(2), "The system cannot find the file specified.\r\n");
  EXPECT_EQ(SystemMessage(3), "The system cannot find the path specified.\r\n");
  EXPECT_EQ(SystemMessage(4), "The system cannot open the file.\r\n");
  EXPECT_EQ(SystemMessage(5), "Access is denied.\r\n");
  EXPECT_EQ(SystemMessageW(995),
            u"The I/O operation has been aborted because of either a thread exit or an "
            u"application request.\r\n");
  EXPECT_EQ(SystemMessage(0xDEAD), "");
}

TEST(LastErrorTest, EveryMappedCodeHasAMessage) {
  for (int errnum = 1; errnum < 134; ++errnum) {
    SCOPED_TRACE(errnum);
    // A code with no message gives an empty string, as 0xDEAD does above, so a mapping to such a
    // code fails here.
    EXPECT_FALSE(SystemMessage(WinErrorFromErrno(errnum)).empty());
  }
}

}  // namespace
}  // namespace pexa::win

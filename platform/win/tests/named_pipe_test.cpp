/*
 * Tests the framing that carries whole messages over a byte stream: a four-byte length, highest
 * byte first, then the payload. PipeMessageReader is fed directly first, then used through
 * ReadPipeMessage and WritePipeMessage on a socket pair.
 */
#include "pexa/win/named_pipe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace pexa::win {
namespace {

// An empty message still counts as one; the loop ends when no whole message is left.
std::vector<std::string> drain(PipeMessageReader& reader) {
  std::vector<std::string> out;
  while (auto message = reader.Next()) out.push_back(*message);
  return out;
}

TEST(PipeFramingTest, TheReaderGivesWholeMessagesHoweverTheBytesArrive) {
  const std::string a = FramePipeMessage("first");
  const std::string empty = FramePipeMessage("");
  const std::string b = FramePipeMessage(std::string(300, 'b'));
  // The length 4 is given because the literal contains zero bytes; 5 is the size of "first".
  EXPECT_EQ(a.substr(0, kPipeFrameHeader), std::string("\0\0\0\5", 4));
  const std::string all = a + empty + b;

  PipeMessageReader whole;
  whole.Feed(all);
  EXPECT_EQ(drain(whole), (std::vector<std::string>{"first", "", std::string(300, 'b')}));
  EXPECT_FALSE(whole.InMessage());

  PipeMessageReader bytewise;
  std::vector<std::string> got;
  for (const char c : all) {
    bytewise.Feed(std::string_view(&c, 1));
    for (auto& m : drain(bytewise)) got.push_back(m);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"first", "", std::string(300, 'b')}));

  // A message over the reader's bound keeps its start; the next is whole.
  PipeMessageReader bounded(100);
  // 150 bytes are the header and 146 of 300 payload bytes. The reader keeps 100 and must still
  // skip the rest to find the next header.
  bounded.Feed(b.substr(0, 150));
  EXPECT_TRUE(bounded.InMessage());
  bounded.Feed(b.substr(150) + a);
  EXPECT_EQ(drain(bounded), (std::vector<std::string>{std::string(100, 'b'), "first"}));
}

TEST(PipeFramingTest, AMessageFarLargerThanTheSocketBuffersGoesThroughWhole) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const int small = 16 * 1024;
  for (int fd : fds) {
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  std::string message(4 << 20, 'm');
  message.back() = '\n';
  std::string read;
  // 4 MiB can't fit into the small buffers, so the write needs someone reading at the same time.
  std::thread reader([&] {
    PipeMessageReader cut;
    auto got = ReadPipeMessage(fds[1], cut, std::chrono::steady_clock::now() +
                                                std::chrono::seconds(30));
    if (got) read = *got;
  });
  EXPECT_TRUE(WritePipeMessage(fds[0], message));
  reader.join();
  EXPECT_EQ(read.size(), message.size());
  // Compared as a bool so that a failure doesn't print megabytes.
  EXPECT_TRUE(read == message);
  ::close(fds[0]);
  PipeMessageReader after;
  const auto closed = ReadPipeMessage(fds[1], after, std::chrono::steady_clock::now() +
                                                         std::chrono::seconds(5));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), 0);  // the other side closed between messages
  ::close(fds[1]);
}

}  // namespace
}  // namespace pexa::win

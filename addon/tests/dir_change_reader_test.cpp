#include "dir_change_reader.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "fake_change_source.h"
#include "kit/async_scope.h"
#include "kit/cancellation.h"
#include "kit/io_service.h"
#include "kit/static_thread_pool.h"
#include "kit_test_support.h"
#include "runtime.h"

namespace mardel {

// What a stream hides: its queue's event, set with nothing queued.
struct ReaderTestAccess {
  static void WakeWithNothingQueued(DirChangeStream& stream) { stream.queue_->event_.Set(); }
};

namespace {

using testing::FakeSource;

std::vector<std::byte> OneRecord(char tag) {
  std::vector<std::byte> bytes(16, std::byte{0});
  const std::uint32_t head[3] = {0, 1, 2};
  std::memcpy(bytes.data(), head, sizeof head);
  bytes[12] = static_cast<std::byte>(tag);
  return bytes;
}

class ReaderTest : public ::testing::Test {
 protected:
  ReaderTest() : loop_([this] { io_.ProcessEvents(); }) {}
  ~ReaderTest() override {
    pool_.RequestStop();
    pool_.Join();
    io_.Stop();
    loop_.join();
  }

  ReaderServices Services() {
    ReaderServices s;
    s.io = &io_;
    s.newCancellationToken = [this] {
      std::lock_guard lock(mutex_);
      sources_.emplace_back();
      return std::make_pair(sources_.back().get_token(), std::uint64_t{0});
    };
    s.releaseCancellation = [](std::uint64_t) {};
    s.spawn = [this](kit::task<void> work) {
      scope_.Spawn(ScheduleOnPool(pool_, std::move(work)), pool_.GetExecutor());
    };
    s.overflow = [this] { overflows_.fetch_add(1); };
    return s;
  }

  kit::IoService io_;
  std::thread loop_;
  kit::StaticThreadPool pool_{4};
  kit::AsyncScope scope_;
  std::mutex mutex_;
  std::deque<std::stop_source> sources_;
  std::atomic<int> overflows_{0};
};

kit::task<std::int32_t> AwaitOp(std::shared_ptr<ReadDirChangeOperation> op) {
  co_return co_await op->Await();
}

kit::task<std::vector<DirChangeItem>> Drain(std::shared_ptr<DirChangeStream> stream) {
  std::vector<DirChangeItem> items;
  while (auto item = co_await stream->next()) items.push_back(*item);
  co_return items;
}

TEST_F(ReaderTest, AReadThatFailsToStartGivesTheNegatedErrorAtOnce) {
  auto source = std::make_shared<FakeSource>();
  source->startError = 5;
  auto op = ReadDirChangeOperation::Create(source, 64, 0x11D, {});
  EXPECT_EQ(testing::RunSync(AwaitOp(op), pool_.GetExecutor()), -5);
  EXPECT_EQ(source->completions.load(), 0);
}

TEST_F(ReaderTest, CancelBeforeTheAwaitThrowsOnceWithOneCompletion) {
  auto source = std::make_shared<FakeSource>();
  std::stop_source stop;
  auto op = ReadDirChangeOperation::Create(source, 64, 0x11D, stop.get_token());
  stop.request_stop();
  EXPECT_THROW(testing::RunSync(AwaitOp(op), pool_.GetExecutor()), kit::OperationCancelled);
  EXPECT_EQ(source->completions.load(), 1);
  EXPECT_FALSE(source->Complete(0, OneRecord('x')));  // nothing left pending

  std::stop_source already;
  already.request_stop();
  auto never = ReadDirChangeOperation::Create(source, 64, 0x11D, already.get_token());
  EXPECT_THROW(testing::RunSync(AwaitOp(never), pool_.GetExecutor()), kit::OperationCancelled);
}

TEST_F(ReaderTest, QueuedReadsInOrderThenOverflowEndsTheStream) {
  auto source = std::make_shared<FakeSource>();
  auto stream = std::make_shared<DirChangeStream>(source, 64, 0x11D, Services());
  for (const char tag : {'a', 'b'}) {
    ASSERT_TRUE(testing::Eventually([&] { return source->Complete(0, OneRecord(tag)); }));
  }
  ASSERT_TRUE(testing::Eventually([&] { return source->Complete(0, {}); }));  // 0 bytes
  const auto items = testing::RunSync(Drain(stream), pool_.GetExecutor());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(static_cast<char>(items[0].operation->Buffer()[12]), 'a');
  EXPECT_EQ(static_cast<char>(items[1].operation->Buffer()[12]), 'b');
  EXPECT_EQ(items[0].operation->GetResult(), 16);
  EXPECT_EQ(overflows_.load(), 1);
}

// Reads complete faster than a busy loop takes them: each completed read that
// waits in the queue costs what it transferred, not the size it was issued with.
TEST_F(ReaderTest, CompletedReadsWaitingInTheQueueKeepOnlyTheirBytes) {
  constexpr std::uint32_t kReadSize = 0x100000;
  constexpr int kReads = 64;
  auto source = std::make_shared<FakeSource>();
  auto stream = std::make_shared<DirChangeStream>(source, kReadSize, 0x11D, Services());
  for (int i = 0; i < kReads; ++i) {
    const char tag = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(testing::Eventually([&] { return source->Complete(0, OneRecord(tag)); }));
  }
  source->Close();
  const auto items = testing::RunSync(Drain(stream), pool_.GetExecutor());
  ASSERT_EQ(items.size(), static_cast<std::size_t>(kReads));
  std::size_t held = 0;
  for (int i = 0; i < kReads; ++i) {
    const auto& op = items[i].operation;
    ASSERT_EQ(op->GetResult(), 16);
    EXPECT_EQ(static_cast<char>(op->Buffer()[12]), static_cast<char>('a' + i % 26));
    held += malloc_usable_size(const_cast<std::byte*>(op->Buffer()));
  }
  EXPECT_LT(held, std::size_t{kReads} * 256) << "bytes held by " << kReads << " queued reads";
}

TEST_F(ReaderTest, CloseWhilePendingEndsTheStream) {
  auto source = std::make_shared<FakeSource>();
  auto stream = std::make_shared<DirChangeStream>(source, 64, 0x11D, Services());
  ASSERT_TRUE(testing::Eventually([&] { return source->started.load() == 1; }));
  source->Close();
  const auto items = testing::RunSync(Drain(stream), pool_.GetExecutor());
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(source->completions.load(), 1);
}

TEST_F(ReaderTest, AWakeUpToAnEmptyOpenQueueEndsTheStreamWithTheFailureElement) {
  auto source = std::make_shared<FakeSource>();
  auto stream = std::make_shared<DirChangeStream>(source, 64, 0x11D, Services());
  ASSERT_TRUE(testing::Eventually([&] { return source->started.load() == 1; }));
  ReaderTestAccess::WakeWithNothingQueued(*stream);
  ::testing::internal::CaptureStderr();
  const auto items = testing::RunSync(Drain(stream), pool_.GetExecutor());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "ReadDirectoryChangeOperation::get_result() failed: "
            "No message found at async_message_event\n");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].operation, nullptr);
  EXPECT_EQ(items[0].error, -996);
  // The producer's read is still pending; the close ends it.
  source->Close();
  EXPECT_EQ(source->completions.load(), 1);
}

}  // namespace
}  // namespace mardel

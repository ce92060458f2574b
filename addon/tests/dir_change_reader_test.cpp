#include "watch/dir_change_reader.h"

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
#include "module/runtime.h"

namespace mardel {

// What a stream hides: its queue's event, set with nothing queued.
struct ReaderTestAccess {
  static void WakeWithNothingQueued(DirChangeStream& stream) { stream.queue_->event_.Set(); }
  static bool Woken(AsyncMessageEvent& queue) { return queue.event_.IsSet(); }
  static void Reset(AsyncMessageEvent& queue) { queue.event_.Reset(); }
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

// Reads are queued from several threads at once while the stream takes them
// on the pool's workers. After each round, once every read of it was taken
// and every push returned, the queue's event must be unset: a wake left over
// would send the stream's next pop to an empty queue, which ends the stream
// with the failure element and loses every read queued after it.
TEST_F(ReaderTest, ReadsQueuedWhileTheStreamTakesThemLeaveNoWakeBehind) {
  constexpr int kProducers = 3;
  constexpr int kPerRound = 4;
#if defined(__SANITIZE_THREAD__)
  constexpr int kRounds = 300;
#else
  constexpr int kRounds = 3000;
#endif
  constexpr int kPerProducer = kRounds * kPerRound;
  // Reads that are never issued (their token is stopped): only their place in
  // the queue matters here.
  auto source = std::make_shared<FakeSource>();
  std::stop_source stopped;
  stopped.request_stop();
  std::vector<std::vector<std::shared_ptr<ReadDirChangeOperation>>> reads(kProducers);
  for (auto& mine : reads) {
    mine.resize(kPerProducer);
    for (auto& read : mine) read = ReadDirChangeOperation::Create(source, 16, 0x11D, stopped.get_token());
  }
  auto queue = std::make_shared<AsyncMessageEvent>();
  std::atomic<int> round{0};     // the round the producers may push
  std::atomic<int> pushed{0};    // pushes of the current round that returned
  struct Result {
    std::vector<ReadDirChangeOperation*> taken;
    int leftOverWakes = 0;
  };
  auto take = [&](kit::StaticThreadPool& pool) -> kit::task<Result> {
    Result result;
    for (int r = 0; r < kRounds; ++r) {
      for (int i = 0; i < kProducers * kPerRound; ++i) {
        auto op = co_await queue->Pop();
        result.taken.push_back(op.get());
        // The next pop from a worker, beside the producers rather than
        // inside one of their pushes.
        co_await pool.Schedule();
      }
      while (pushed.load() < kProducers * kPerRound) std::this_thread::yield();
      if (ReaderTestAccess::Woken(*queue)) {
        ++result.leftOverWakes;
        ReaderTestAccess::Reset(*queue);
      }
      pushed.store(0);
      round.store(r + 1);
    }
    co_return result;
  };
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int r = 0; r < kRounds; ++r) {
        while (round.load() < r) std::this_thread::yield();
        for (int i = 0; i < kPerRound; ++i) queue->Push(reads[p][r * kPerRound + i]);
        pushed.fetch_add(kPerRound);
      }
    });
  }
  Result result;
  EXPECT_NO_THROW(result = testing::RunSync(take(pool_), pool_.GetExecutor()));
  round.store(kRounds);  // a stream that ended early must not hold the producers
  for (auto& producer : producers) producer.join();
  EXPECT_EQ(result.leftOverWakes, 0) << "rounds that left a wake with nothing queued";
  // Every read arrives once, and each producer's reads in the order queued.
  ASSERT_EQ(result.taken.size(), static_cast<std::size_t>(kProducers * kPerProducer));
  std::vector<int> next(kProducers, 0);
  for (auto* op : result.taken) {
    int p = 0;
    while (p < kProducers && (next[p] == kPerProducer || reads[p][next[p]].get() != op)) ++p;
    ASSERT_LT(p, kProducers) << "a read taken twice or out of its producer's order";
    ++next[p];
  }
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

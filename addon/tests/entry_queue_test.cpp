#include "scan/entry_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kit/async_scope.h"
#include "kit/static_thread_pool.h"
#include "kit_test_support.h"
#include "module/runtime.h"

namespace mardel {
namespace {

struct Received {
  std::mutex mutex;
  std::multiset<std::string> paths;
};

// Takes entries one at a time, or up to `most` at once when it is not 0.
kit::task<void> Consume(EntryQueue& queue, int id, Received& received, std::size_t most = 0) {
  QueuedEntry entry;
  std::vector<QueuedEntry> some;
  bool wait = false;
  for (;;) {
    some.clear();
    const std::size_t taken = most == 0 ? (queue.TryPop(entry, id, wait) ? 1 : 0)
                                        : queue.TryPopSome(some, most, id, wait);
    if (taken == 0) {
      if (!wait) co_return;
      co_await queue.WaitForEntry(id);
      continue;
    }
    if (most == 0) some.push_back(std::move(entry));
    EXPECT_EQ(some.size(), taken);
    EXPECT_LE(taken, std::max<std::size_t>(most, 1));
    {
      std::lock_guard lock(received.mutex);
      for (const QueuedEntry& e : some) received.paths.insert(e.path);
    }
    queue.Done(static_cast<int>(taken));
  }
}

kit::task<void> Produce(EntryQueue& queue, kit::StaticThreadPool& pool, int count, int consumers,
                        Received& received, std::size_t most) {
  kit::AsyncScope scope;
  for (int id = 0; id < consumers; ++id) {
    scope.Spawn(ScheduleOnPool(pool, Consume(queue, id, received, most)), pool.GetExecutor());
  }
  for (int i = 0; i < count; ++i) {
    QueuedEntry entry{std::to_string(i), false};
    while (!queue.TryPush(entry)) co_await queue.WaitForSpace();
  }
  queue.Close();
  co_await scope.Join();
}

// Every entry reaches exactly one consumer, the queue stays within its bound,
// and the consumers end once it is closed and drained. Run under
// ThreadSanitizer too.
TEST(EntryQueueTest, EveryEntryOnceWithinTheBound) {
  kit::StaticThreadPool pool(4);
  const struct {
    std::size_t capacity;
    int consumers;
    int count;
    std::size_t most;  // taken at once; 0: one at a time
    std::size_t wakeAt = 1;
  } cases[] = {{8, 3, 20000, 0},      {1, 2, 2000, 0},          {4096, 4, 1000, 0},
               {16, 4, 0, 0},         {8, 3, 20000, 5},         {4096, 4, 10000, 32},
               {1, 2, 2000, 32},      {4096, 6, 10000, 32, 32}, {1, 2, 2000, 32, 32},
               {100, 3, 20001, 5, 7}, {4096, 4, 31, 32, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.capacity << " " << c.consumers << " " << c.count
                                      << " " << c.most << " " << c.wakeAt);
    EntryQueue queue(c.capacity, c.consumers, pool, c.wakeAt);
    Received received;
    testing::RunSync(Produce(queue, pool, c.count, c.consumers, received, c.most),
                     pool.GetExecutor());
    ASSERT_EQ(received.paths.size(), static_cast<std::size_t>(c.count));
    std::set<std::string> unique(received.paths.begin(), received.paths.end());
    EXPECT_EQ(unique.size(), received.paths.size());
    EXPECT_LE(queue.MostInFlight(),
              static_cast<int>(c.capacity) + c.consumers * static_cast<int>(std::max<std::size_t>(c.most, 1)));
  }
}

// A consumer that ran dry is woken once a take's worth of entries waits for
// it (or the queue is full), not for each entry: with consumers `idle` at
// once, the wake-ups after each of `pushes` entries.
TEST(EntryQueueTest, ADryConsumerIsWokenForATakesWorthOfEntries) {
  kit::StaticThreadPool pool(1);
  const struct {
    std::size_t capacity;
    std::size_t wakeAt;
    int idle;
    int pushes;
    std::vector<std::uint64_t> wakeups;  // after each push
  } cases[] = {
      {4096, 1, 1, 3, {1, 1, 1}},
      {4096, 1, 2, 3, {1, 2, 2}},
      {4096, 4, 2, 9, {0, 0, 0, 1, 1, 1, 1, 2, 2}},
      {3, 4, 1, 3, {0, 0, 1}},  // full before a take's worth
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.capacity << " " << c.wakeAt << " " << c.idle);
    EntryQueue queue(c.capacity, c.idle, pool, c.wakeAt);
    for (int id = 0; id < c.idle; ++id) {
      std::vector<QueuedEntry> none;
      bool wait = false;
      ASSERT_EQ(queue.TryPopSome(none, 32, id, wait), 0u);
      ASSERT_TRUE(wait);
    }
    std::vector<std::uint64_t> wakeups;
    for (int i = 0; i < c.pushes; ++i) {
      QueuedEntry entry{std::to_string(i), false};
      ASSERT_TRUE(queue.TryPush(entry));
      wakeups.push_back(queue.Wakeups());
    }
    EXPECT_EQ(wakeups, c.wakeups);
    queue.Stop();
  }
}

kit::task<void> ConsumeHeld(std::shared_ptr<EntryQueue> queue, int id, Received& received,
                            std::atomic<int>& ended) {
  co_await Consume(*queue, id, received);
  ended.fetch_add(1);
}

kit::task<void> PushAll(EntryQueue& queue, int count, std::atomic<bool>& done) {
  for (int i = 0; i < count; ++i) {
    QueuedEntry entry{std::to_string(i), false};
    while (!queue.TryPush(entry)) co_await queue.WaitForSpace();
  }
  done.store(true);
}

// A stop ends consumers waiting on an empty queue and a producer waiting on a
// full one, drops what is queued, and takes every later entry without keeping it.
TEST(EntryQueueTest, StopEndsEveryWaiter) {
  kit::StaticThreadPool pool(4);
  {
    auto queue = std::make_shared<EntryQueue>(8, 3, pool);
    Received received;
    std::atomic<int> ended{0};
    kit::AsyncScope scope;
    for (int id = 0; id < 3; ++id) {
      scope.Spawn(ScheduleOnPool(pool, ConsumeHeld(queue, id, received, ended)),
                  pool.GetExecutor());
    }
    queue->Stop();
    ASSERT_TRUE(testing::Eventually([&] { return ended.load() == 3; }));
    EXPECT_TRUE(received.paths.empty());
  }
  {
    EntryQueue queue(2, 1, pool);  // its one consumer never runs
    std::atomic<bool> done{false};
    kit::AsyncScope scope;
    scope.Spawn(ScheduleOnPool(pool, PushAll(queue, 10, done)), pool.GetExecutor());
    ASSERT_TRUE(testing::Eventually([&] { return queue.MostInFlight() == 2; }));
    EXPECT_FALSE(done.load());
    queue.Stop();
    ASSERT_TRUE(testing::Eventually([&] { return done.load(); }));
    QueuedEntry entry;
    bool wait = true;
    EXPECT_FALSE(queue.TryPop(entry, 0, wait));
    EXPECT_FALSE(wait);
  }
}

}  // namespace
}  // namespace mardel

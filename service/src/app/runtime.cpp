/*
 * Runs coroutine work on a set of io_context workers and blocking work on a separate pool, and
 * tracks which runtime a thread belongs to. Workers and pool jobs set a thread-local pointer
 * through CurrentScope, and threads without one fall back to the main runtime. Shutdown joins the
 * workers first, then requests stop, takes the pool away from new callers and waits a bounded time
 * for the jobs still running.
 */
#include "app/runtime.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "utils/clock.h"

namespace tessel_vuder::app {
namespace {

thread_local Runtime* t_current = nullptr;
std::atomic<Runtime*> g_main{nullptr};

}  // namespace

struct Runtime::BlockingJobs {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;
};

Runtime::CurrentScope::CurrentScope(Runtime* runtime) : previous_(t_current) {
  t_current = runtime;
}

Runtime::CurrentScope::~CurrentScope() {
  t_current = previous_;
}

Runtime::Runtime()
    : work_(asio::make_work_guard(io_)),
      blocking_(std::make_unique<asio::thread_pool>()),
      jobs_(std::make_shared<BlockingJobs>()) {
  // hardware_concurrency may return 0 when the count is unknown, which also gives two workers.
  const unsigned count = std::max(2u, std::thread::hardware_concurrency());
  try {
    for (unsigned i = 0; i < count; ++i) {
      workers_.emplace_back([this] {
        CurrentScope scope(this);
        io_.run();
      });
    }
  } catch (...) {
    // The destructor does not run when a constructor throws, and destroying a joinable std::thread
    // would terminate the process.
    shutdown();
    throw;
  }
}

Runtime::~Runtime() {
  shutdown();
  Runtime* self = this;
  // Clears the main pointer only if it still names this runtime, so another one set since then
  // stays.
  g_main.compare_exchange_strong(self, nullptr);
}

void Runtime::spawn_blocking(std::function<void()> job) {
  std::lock_guard lock(jobs_->mutex);
  // Shutdown has taken the pool: the job is dropped without a sign to the caller.
  if (!blocking_) return;
  asio::post(*blocking_, [this, jobs = jobs_, job = std::move(job)] {
    // Counted while it runs; a job the pool drops unrun never counts.
    struct Running {
      BlockingJobs& jobs;
      explicit Running(BlockingJobs& j) : jobs(j) {
        std::lock_guard lock(jobs.mutex);
        ++jobs.running;
      }
      ~Running() {
        std::lock_guard lock(jobs.mutex);
        if (--jobs.running == 0) jobs.changed.notify_all();
      }
    } running(*jobs);
    CurrentScope scope(this);
    job();
  });
}

Runtime* Runtime::current() {
  return t_current ? t_current : g_main.load();
}

void Runtime::set_main(Runtime* runtime) {
  g_main.store(runtime);
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  io_.stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  stop_.request_stop();

  std::unique_ptr<asio::thread_pool> pool;
  {
    std::lock_guard lock(jobs_->mutex);
    // Moved under the lock that spawn_blocking holds while it posts, so a caller sees either a
    // live pool or null.
    pool = std::move(blocking_);
  }
  pool->stop();
  if (wait_for_blocking_jobs()) {
    pool->join();
  } else {
    // A thread of the pool is still blocked in a job: destroying the pool
    // would wait for it, so the process ends with it instead.
    (void)pool.release();
    abandoned_ = true;
  }
}

bool Runtime::wait_for_blocking_jobs() {
  const auto bound = utils::clock::scaled(kBlockingShutdownBound);
  if (utils::clock::ManualClock* manual = utils::clock::manual_clock()) {
    auto due = std::make_shared<bool>(false);
    // The waiter may fire after this call has returned, so it shares ownership of the flag and the
    // job state.
    manual->add_waiter(manual->steady_now() + bound, [jobs = jobs_, due] {
      std::lock_guard lock(jobs->mutex);
      *due = true;
      jobs->changed.notify_all();
    });
    std::unique_lock lock(jobs_->mutex);
    jobs_->changed.wait(lock, [&] { return jobs_->running == 0 || *due; });
    return jobs_->running == 0;
  }
  std::unique_lock lock(jobs_->mutex);
  return jobs_->changed.wait_for(lock, bound, [&] { return jobs_->running == 0; });
}

}  // namespace tessel_vuder::app

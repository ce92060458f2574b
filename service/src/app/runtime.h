#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

// The program's asynchronous runtime: one io_context run by max(2, hardware
// threads) workers, so a blocked worker is never the only one left to run what
// it waits for, plus a pool for blocking work. Built and shut down by `main`;
// `block_on` is called from threads outside the runtime (the main thread).
// Each runtime's threads know it as their current runtime; threads outside any
// runtime use the main runtime.
namespace tessel_vuder::app {

class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }

  // Runs `task` on the workers and blocks the calling thread until it ends;
  // gives its result or rethrows its failure.
  template <typename T>
  T block_on(asio::awaitable<T> task) {
    return asio::co_spawn(io_, std::move(task), asio::use_future).get();
  }

  // Hands `job` to the pool for blocking work.
  void spawn_blocking(std::function<void()> job);

  // Runs `job` on the pool for blocking work and resumes the awaiting task,
  // on its own executor, with the job's result. (The job travels as an
  // argument of the initiation, not in its capture: a temporary with a
  // non-trivial capture inside a co_await expression is destroyed twice by
  // this compiler.)
  template <typename T>
  asio::awaitable<T> run_blocking(std::function<T()> job) {
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
        [this](auto handler, std::function<T()> work) {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          spawn_blocking([shared, work = std::move(work)] {
            T value = work();
            auto ex = asio::get_associated_executor(*shared);
            asio::post(ex, [shared, value = std::move(value)]() mutable {
              std::move (*shared)(std::move(value));
            });
          });
        },
        asio::use_awaitable, std::move(job));
  }

  // Requested when the runtime shuts down, after its workers have stopped, so
  // blocking work still under way (a transfer run on the pool) can give up.
  std::stop_token stop_token() const { return stop_.get_token(); }

  // Makes a runtime the calling thread's current one while it lives, for a
  // thread that owns a runtime of its own.
  class CurrentScope {
   public:
    explicit CurrentScope(Runtime* runtime);
    ~CurrentScope();
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;

   private:
    Runtime* previous_;
  };

  // The runtime of the calling thread; else the main runtime; else none.
  static Runtime* current();
  // Makes `runtime` the main runtime (nullptr: none).
  static void set_main(Runtime* runtime);

  // Stops the workers; tasks still pending are dropped. Blocking work under
  // way gets its stop request and the bound below to end; work that outlasts
  // it is abandoned to the process's end (its pool is never destroyed).
  void shutdown();

  // How long `shutdown` waits for blocking work under way (scaled).
  static constexpr std::chrono::seconds kBlockingShutdownBound{5};

  std::size_t worker_count() const { return workers_.size(); }

  // Whether `shutdown` left blocking work running past its bound. Such work may
  // still hand a result to this runtime, which must then outlive it.
  bool abandoned_blocking_work() const { return abandoned_; }

 private:
  // Waits up to the bound for the blocking jobs; true when none is left.
  bool wait_for_blocking_jobs();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  // Owned until shutdown; left alive when blocking work outlasts the bound.
  std::unique_ptr<asio::thread_pool> blocking_;
  std::stop_source stop_;
  // The count of blocking jobs running or queued; shared with the jobs, which
  // may outlive the runtime.
  struct BlockingJobs;
  std::shared_ptr<BlockingJobs> jobs_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
  bool abandoned_ = false;
};

}  // namespace tessel_vuder::app

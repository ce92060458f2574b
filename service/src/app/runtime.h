#pragma once

#include <asio.hpp>
#include <functional>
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

  // Stops the workers; tasks still pending are dropped.
  void shutdown();

  std::size_t worker_count() const { return workers_.size(); }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  std::stop_source stop_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
};

}  // namespace tessel_vuder::app

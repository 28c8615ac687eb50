// A few worker threads for short blocking jobs (store writes, launcher jobs, file judging).
// Safe to share between threads. A job must not wait for another job of the same pool: with
// every worker busy that wait never ends.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vyn::rt {

class BlockingPool {
 public:
  // Throws std::system_error when the system cannot start a thread.
  explicit BlockingPool(std::size_t threads);
  // Runs every job already submitted, then joins the workers.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `f`; its result, or the exception it throws, reaches the future. Jobs start in the
  // order submitted.
  template <class F>
  auto submit(F f) -> std::future<std::invoke_result_t<F>> {
    std::packaged_task<std::invoke_result_t<F>()> job(std::move(f));
    auto result = job.get_future();
    push([job = std::move(job)]() mutable { job(); });
    return result;
  }

  // The process-wide pool of the core. Never destroyed, so process exit never waits for a job.
  static BlockingPool& shared();

 private:
  using Job = std::move_only_function<void()>;

  void push(Job job);
  void work();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  bool closing_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace vyn::rt

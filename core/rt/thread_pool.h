// Long-lived threads for the core's tasks, which may wait or run for long (history loads,
// watchers, refreshes, background reads): a job starts at once, on a thread an earlier job left
// idle when there is one, on a new thread otherwise, so no job ever waits for another. Threads
// are kept because malloc gives every thread that allocates an arena of its own and keeps what
// is freed there for that arena: a new thread for every load spreads freed histories over ever
// more arenas, where nothing else reuses them. Safe to share between threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace vyn::rt {

class ThreadPool {
 public:
  using Job = std::move_only_function<void()>;

  // `keep_idle`: how many threads at most wait for work; a thread that finds that many waiting
  // when its job ends goes.
  explicit ThreadPool(std::size_t keep_idle);
  // Waits for every job to end and every thread to go.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs `job` now. An exception escaping it is dropped. Throws std::system_error when a new
  // thread is needed and the system cannot start one; the job then never runs.
  void run(Job job);

  // Runs `f` now; its result, or the exception it throws, reaches the future. The future's
  // destruction does not wait for `f`.
  template <class F>
  auto submit(F f) -> std::future<std::invoke_result_t<F>> {
    std::packaged_task<std::invoke_result_t<F>()> job(std::move(f));
    auto result = job.get_future();
    run([job = std::move(job)]() mutable { job(); });
    return result;
  }

  // How many threads the pool has started so far, and how many wait for work now.
  std::size_t threads_started() const;
  std::size_t idle_threads() const;

  // The process-wide pool of the core. Never destroyed, so process exit never waits for a job.
  static ThreadPool& shared();

 private:
  // A thread waiting for work, on its own stack.
  struct Idle {
    std::condition_variable wake;
    Job job;
    bool handed = false;
  };

  void work(Job first);

  const std::size_t keep_idle_;
  mutable std::mutex mutex_;
  std::condition_variable gone_cv_;
  // The most recently idle thread last: it takes the next job, so that the work keeps to the
  // same few threads (and arenas) and the rest stay cold.
  std::vector<Idle*> idle_;
  std::size_t live_ = 0;
  std::size_t started_ = 0;
  bool closing_ = false;
};

}  // namespace vyn::rt

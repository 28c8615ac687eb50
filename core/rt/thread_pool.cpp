#include "core/rt/thread_pool.h"

#include <thread>

namespace vyn::rt {
namespace {

// More than the core's tasks that wait at once with a few repositories open (per repository two
// watchers, a load and its appender, a refresh and its reads, a status read), so that a steady
// stream of changes starts no new threads.
constexpr std::size_t kSharedPoolIdleThreads = 24;

}  // namespace

ThreadPool::ThreadPool(std::size_t keep_idle) : keep_idle_(keep_idle) {}

ThreadPool::~ThreadPool() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  for (Idle* idle : idle_) idle->wake.notify_one();
  gone_cv_.wait(lock, [&] { return live_ == 0; });
}

ThreadPool& ThreadPool::shared() {
  static ThreadPool* const pool = new ThreadPool(kSharedPoolIdleThreads);
  return *pool;
}

std::size_t ThreadPool::threads_started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

std::size_t ThreadPool::idle_threads() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

void ThreadPool::run(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      Idle* idle = idle_.back();
      idle_.pop_back();
      idle->job = std::move(job);
      idle->handed = true;
      idle->wake.notify_one();
      return;
    }
    ++live_;
    ++started_;
  }
  try {
    std::thread([this, job = std::move(job)]() mutable { work(std::move(job)); }).detach();
  } catch (...) {
    std::lock_guard lock(mutex_);
    --live_;
    --started_;
    gone_cv_.notify_all();
    throw;
  }
}

void ThreadPool::work(Job first) {
  Job job = std::move(first);
  for (;;) {
    try {
      job();
    } catch (...) {
      // A task boundary: whatever escapes must not take the process down.
    }
    job = nullptr;  // its captures go before the thread waits or counts as gone

    std::unique_lock lock(mutex_);
    if (!closing_ && idle_.size() < keep_idle_) {
      Idle me;
      idle_.push_back(&me);
      me.wake.wait(lock, [&] { return me.handed || closing_; });
      if (me.handed) {
        job = std::move(me.job);
        continue;
      }
      std::erase(idle_, &me);
    }
    --live_;
    // Notified under the lock: the destructor cannot return while this thread still uses it.
    gone_cv_.notify_all();
    return;
  }
}

}  // namespace vyn::rt

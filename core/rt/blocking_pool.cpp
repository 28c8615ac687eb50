#include "core/rt/blocking_pool.h"

namespace vyn::rt {
namespace {

// Enough for the core's few short jobs to overlap without one slow disk write holding the rest.
constexpr std::size_t kSharedPoolThreads = 4;

}  // namespace

BlockingPool::BlockingPool(std::size_t threads) {
  if (threads == 0) threads = 1;
  workers_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    cv_.notify_all();
    for (auto& worker : workers_) worker.join();
    throw;
  }
}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  cv_.notify_all();
  for (auto& worker : workers_) worker.join();
}

BlockingPool& BlockingPool::shared() {
  static BlockingPool* const pool = new BlockingPool(kSharedPoolThreads);
  return *pool;
}

void BlockingPool::push(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void BlockingPool::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // submit() wraps every job so that its exception lands in its future; this only guards the
    // worker against anything else.
    try {
      job();
    } catch (...) {
    }
  }
}

}  // namespace vyn::rt

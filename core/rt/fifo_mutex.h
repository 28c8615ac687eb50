// A lock held across long work (git runs): granted strictly in order of request, given up by a
// waiter whose token is stopped, and released from any thread. Safe to share between threads.
// unlock() hands the lock straight to the first waiter, so nobody can slip in ahead of the queue.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace vyn::rt {

class FifoMutex {
 public:
  class Guard;

  FifoMutex() = default;
  FifoMutex(const FifoMutex&) = delete;
  FifoMutex& operator=(const FifoMutex&) = delete;

  // True once this caller holds the lock; false when `st` is stopped first (or already), in which
  // case its place in the queue is gone and the waiters behind it move up. A stop wins over a
  // grant that arrives at the same moment: the lock then passes on to the next waiter.
  bool lock(std::stop_token st);
  // As lock(st), and calls `queued` once the caller stands in the queue (or holds the lock),
  // before it waits: whoever asks for the lock after that point is served after this caller.
  // `queued` runs without the mutex's own state locked and is called exactly once, also when a
  // stop ends the wait.
  bool lock(std::stop_token st, const std::function<void()>& queued);
  // Takes the lock only when it is free and nobody waits for it.
  bool try_lock();
  // Any thread may release the lock, not only the one that took it.
  void unlock();

  bool is_locked() const;
  // Callers queued for the lock that do not hold it yet.
  std::size_t waiting() const;

  std::optional<Guard> lock_guard(std::stop_token st);
  std::optional<Guard> lock_guard(std::stop_token st, const std::function<void()>& queued);
  std::optional<Guard> try_lock_guard();

 private:
  struct Waiter;

  // Releases with `mutex_` held.
  void release_locked();

  mutable std::mutex mutex_;
  bool locked_ = false;
  std::list<Waiter*> queue_;
};

// Owns one hold of a FifoMutex; movable, so a hold can pass to another thread or task.
class FifoMutex::Guard {
 public:
  Guard() = default;
  // Takes over a hold the caller already has.
  Guard(FifoMutex& mutex, std::adopt_lock_t) : mutex_(&mutex) {}
  Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  Guard& operator=(Guard&& other) noexcept {
    if (this != &other) {
      release();
      mutex_ = std::exchange(other.mutex_, nullptr);
    }
    return *this;
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() { release(); }

  void release() {
    if (mutex_) std::exchange(mutex_, nullptr)->unlock();
  }
  bool owns() const { return mutex_ != nullptr; }

 private:
  FifoMutex* mutex_ = nullptr;
};

}  // namespace vyn::rt

// A reader-writer lock that prefers writers: once a writer waits, new readers wait behind it, so
// a stream of readers cannot starve it. Safe to share between threads. Hold it briefly and never
// across a wait (a git run, an emit); a thread must not take the read lock twice, since a writer
// queued in between would block the second read forever.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <shared_mutex>

namespace vyn::rt {

class RwLock {
 public:
  // Standard lock holders: movable, with owns_lock() and an early unlock().
  using ReadGuard = std::shared_lock<RwLock>;
  using WriteGuard = std::unique_lock<RwLock>;

  RwLock() = default;
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  void lock_shared();
  void unlock_shared();
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable readers_cv_;
  std::condition_variable writers_cv_;
  std::size_t readers_ = 0;
  std::size_t writers_waiting_ = 0;
  bool writer_ = false;
};

}  // namespace vyn::rt

/*
 * A writer-preferring reader-writer lock: one mutex guards the reader count, the writer flag and
 * the count of queued writers, and queued writers hold back new readers.
 */
#include "core/rt/rw_lock.h"

namespace vyn::rt {

void RwLock::lock_shared() {
  std::unique_lock lock(mutex_);
  readers_cv_.wait(lock, [this] { return !writer_ && writers_waiting_ == 0; });
  ++readers_;
}

void RwLock::unlock_shared() {
  std::lock_guard lock(mutex_);
  if (--readers_ == 0 && writers_waiting_ > 0) writers_cv_.notify_one();
}

void RwLock::lock() {
  std::unique_lock lock(mutex_);
  ++writers_waiting_;
  writers_cv_.wait(lock, [this] { return !writer_ && readers_ == 0; });
  --writers_waiting_;
  writer_ = true;
}

void RwLock::unlock() {
  std::lock_guard lock(mutex_);
  writer_ = false;
  // Queued writers go first; readers are woken only when no writer waits.
  if (writers_waiting_ > 0) {
    writers_cv_.notify_one();
  } else {
    readers_cv_.notify_all();
  }
}

}  // namespace vyn::rt

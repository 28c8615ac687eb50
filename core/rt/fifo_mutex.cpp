#include "core/rt/fifo_mutex.h"

#include <cassert>
#include <condition_variable>

namespace vyn::rt {

// Lives on its waiter's stack while it sits in the queue; touched only under `mutex_`.
struct FifoMutex::Waiter {
  std::condition_variable cv;
  bool granted = false;
};

bool FifoMutex::lock(std::stop_token st) { return lock(std::move(st), {}); }

bool FifoMutex::lock(std::stop_token st, const std::function<void()>& queued) {
  const auto tell = [&queued] {
    if (queued) queued();
  };
  bool taken = false;
  {
    std::lock_guard lock(mutex_);
    if (!locked_ && queue_.empty()) locked_ = taken = true;
  }
  if (taken) {
    tell();
    return true;
  }
  if (st.stop_requested()) {
    tell();
    return false;
  }

  Waiter waiter;
  // Registered before `mutex_` is taken below: the callback takes it, and runs at once on this
  // thread when the stop came in the meantime. Its destructor waits for a running callback, so
  // the lock must be gone by then: `lock` is declared after it and dies first.
  std::stop_callback on_stop(st, [this, &waiter] {
    std::lock_guard lock(mutex_);
    waiter.cv.notify_one();
  });
  std::unique_lock lock(mutex_);
  if (!locked_ && queue_.empty()) {
    locked_ = true;
    lock.unlock();
    tell();
    return true;
  }
  const auto place = queue_.insert(queue_.end(), &waiter);
  if (queued) {
    // The place is kept while the hook runs: a grant or a stop meanwhile is recorded in
    // `waiter` and seen by the wait below.
    lock.unlock();
    queued();
    lock.lock();
  }
  waiter.cv.wait(lock, [&] { return waiter.granted || st.stop_requested(); });
  if (!st.stop_requested()) return true;
  if (waiter.granted) {
    release_locked();
  } else {
    queue_.erase(place);
  }
  return false;
}

bool FifoMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_ || !queue_.empty()) return false;
  locked_ = true;
  return true;
}

void FifoMutex::unlock() {
  std::lock_guard lock(mutex_);
  release_locked();
}

void FifoMutex::release_locked() {
  assert(locked_ && "FifoMutex::unlock without a hold");
  if (queue_.empty()) {
    locked_ = false;
    return;
  }
  // The lock stays taken and passes to the first waiter. Notified under `mutex_`: once it sees
  // `granted` the waiter may return and its Waiter is gone.
  Waiter* next = queue_.front();
  queue_.pop_front();
  next->granted = true;
  next->cv.notify_one();
}

bool FifoMutex::is_locked() const {
  std::lock_guard lock(mutex_);
  return locked_;
}

std::size_t FifoMutex::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::optional<FifoMutex::Guard> FifoMutex::lock_guard(std::stop_token st) {
  if (!lock(std::move(st))) return std::nullopt;
  return Guard(*this, std::adopt_lock);
}

std::optional<FifoMutex::Guard> FifoMutex::lock_guard(std::stop_token st,
                                                      const std::function<void()>& queued) {
  if (!lock(std::move(st), queued)) return std::nullopt;
  return Guard(*this, std::adopt_lock);
}

std::optional<FifoMutex::Guard> FifoMutex::try_lock_guard() {
  if (!try_lock()) return std::nullopt;
  return Guard(*this, std::adopt_lock);
}

}  // namespace vyn::rt

#include "core/rt/notify.h"

namespace vyn::rt {

void Notify::notify() {
  {
    std::lock_guard lock(mutex_);
    permit_ = true;
  }
  // Every waiter wakes, not one: a woken waiter whose token was stopped leaves without the
  // permit, and with notify_one the permit would then sit unseen by the others.
  cv_.notify_all();
}

bool Notify::wait(std::stop_token st) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait(lock, st, [this] { return permit_; }) || st.stop_requested()) return false;
  permit_ = false;
  return true;
}

bool Notify::wait_for(std::chrono::milliseconds timeout, std::stop_token st) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  // A time-out beyond the clock's range ("forever") would overflow the deadline into the past;
  // it is a wait without a deadline. Compared in milliseconds, which cannot overflow here.
  const bool endless =
      timeout >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  std::unique_lock lock(mutex_);
  const auto ready = [this] { return permit_; };
  const bool got = endless ? cv_.wait(lock, st, ready)
                           : cv_.wait_until(lock, st, now + timeout, ready);
  if (!got || st.stop_requested()) return false;
  permit_ = false;
  return true;
}

}  // namespace vyn::rt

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
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, st, timeout, [this] { return permit_; }) || st.stop_requested()) {
    return false;
  }
  permit_ = false;
  return true;
}

}  // namespace vyn::rt

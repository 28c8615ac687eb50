#include "core/git/stop.h"

namespace vyn::git {

void Stop::signal() {
  {
    std::lock_guard lock(mutex_);
    stopped_.store(true, std::memory_order_seq_cst);
  }
  source_.request_stop();
  cv_.notify_all();
}

void Stop::note_killed(int signal) {
  int none = 0;
  killed_.compare_exchange_strong(none, signal);
}

bool Stop::wait(std::stop_token token) {
  std::unique_lock lock(mutex_);
  // Checking the flag under the mutex that signal() takes means a stop cannot slip in between
  // the check and the wait.
  return cv_.wait(lock, token, [&] { return is_set(); });
}

}  // namespace vyn::git

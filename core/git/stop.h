// The stop flag of one operation's git runs. Set at most once, never cleared; shared by the
// operation, its runner and the repository's record of the running operation. Thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "core/rt/wake_fd.h"

namespace vyn::git {

class Stop {
 public:
  // Sets the flag and wakes every current waiter, including poll loops watching fd().
  void signal();
  bool is_set() const { return stopped_.load(std::memory_order_seq_cst); }

  // Blocks until the stop is signalled (true) or `token` is stopped first (false).
  bool wait(std::stop_token token);

  // Readable forever once the stop has been signalled.
  int fd() const { return wake_.fd(); }

 private:
  rt::WakeFd wake_;
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::atomic<bool> stopped_{false};
};

}  // namespace vyn::git

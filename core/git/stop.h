// The stop flag of one operation's git runs, and the note of a run of them that was killed from
// elsewhere. Set at most once, never cleared; shared by the operation, its runner and the
// repository's record of the running operation. Thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace vyn::git {

class Stop {
 public:
  // Sets the flag and wakes every current waiter, including the runs registered on token().
  void signal();
  bool is_set() const { return stopped_.load(std::memory_order_seq_cst); }

  // Blocks until the stop is signalled (true) or `token` is stopped first (false).
  bool wait(std::stop_token token);

  // A git run of the operation that changes the repository, ended by a signal from elsewhere
  // (not by this stop): the first such signal is kept, so that the operation can say so
  // whatever its step made of the failure.
  void note_killed(int signal);
  // That signal; 0 while no run was killed so.
  int killed() const { return killed_.load(); }

  // Stopped once the stop has been signalled. A run registers a callback on it that wakes its
  // own poll loop, so a stop needs no descriptor of its own and cannot fail to be seen.
  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::atomic<bool> stopped_{false};
  std::atomic<int> killed_{0};
};

}  // namespace vyn::git

// The running children of one core: every git its runner and the runner's copies start. A quit
// reaches them all and refuses any later start; another core's children are never touched, so
// two cores in one process (as in tests) quit apart. A GitRunner owns one, shared by its copies.
// Safe to share between threads; its mutex is held for a start, a reaping or a signal round.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stop_token>

namespace vyn::git {

class ChildSet {
 public:
  ChildSet() = default;
  ChildSet(const ChildSet&) = delete;
  ChildSet& operator=(const ChildSet&) = delete;

  // For quitting: from now on no child of this set starts, and quit_token() is stopped, so
  // every run of the set takes its stop (SIGTERM to its group, SIGKILL after the grace).
  // Whatever group is still there a moment after the grace gets SIGKILL here. Returns once every
  // child is reaped, or a short while after that last signal. For good; later calls do the same.
  void quit();
  // Stopped by quit(); the runs of this set watch it.
  std::stop_token quit_token() const { return quit_.get_token(); }

  // Runs `spawn` (which starts a process, puts its id into `pid` and returns 0, or an errno)
  // and keeps the id, in one step under the mutex, so that a quit either refuses the start or
  // reaches the process. ECANCELED once quitting, without calling `spawn`.
  int start(const std::function<int(pid_t&)>& spawn, pid_t& pid);
  // Reaps `pid`, which has exited, and forgets it, in one step under the mutex: a group is
  // signalled here only while its leader's id is still taken.
  void reap(pid_t pid, int& status);
  // Forgets `pid` without reaping it: its last signal has been sent.
  void forget(pid_t pid);

 private:
  // Waits until every child is reaped, or `limit` passes; false then.
  bool wait_reaped(std::chrono::milliseconds limit);
  // SIGKILL to the group of every child not yet reaped.
  void kill_unreaped();

  std::mutex mutex_;
  std::condition_variable reaped_;
  std::set<pid_t> pids_;
  bool quitting_ = false;
  std::stop_source quit_;
};

}  // namespace vyn::git

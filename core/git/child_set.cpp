/*
 * Keeps the ids of started children in one set under one mutex, so a start, a reap and the kill
 * round never interleave. quit() sets the flag first, then stops the token the runs watch, waits
 * for them to reap, and only then SIGKILLs the groups still listed, using each id as its group's
 * id.
 */
#include "core/git/child_set.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "core/git/stop_sequence.h"

namespace vyn::git {

void ChildSet::quit() {
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
  }
  quit_.request_stop();
  if (wait_reaped(kTermGrace + kQuitMargin)) return;
  kill_unreaped();
  (void)wait_reaped(kQuitKillWait);
}

int ChildSet::start(const std::function<int(pid_t&)>& spawn, pid_t& pid) {
  std::lock_guard lock(mutex_);
  if (quitting_) return ECANCELED;
  const int rc = spawn(pid);
  if (rc == 0) pids_.insert(pid);
  return rc;
}

void ChildSet::reap(pid_t pid, int& status) {
  {
    std::lock_guard lock(mutex_);
    // Only EINTR is retried; the id leaves the set even when waitpid fails otherwise, so the wait
    // in quit() is still woken.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pids_.erase(pid);
  }
  reaped_.notify_all();
}

void ChildSet::forget(pid_t pid) {
  {
    std::lock_guard lock(mutex_);
    pids_.erase(pid);
  }
  reaped_.notify_all();
}

bool ChildSet::wait_reaped(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return reaped_.wait_for(lock, limit, [this] { return pids_.empty(); });
}

void ChildSet::kill_unreaped() {
  std::lock_guard lock(mutex_);
  for (pid_t pid : pids_) killpg(pid, SIGKILL);
}

}  // namespace vyn::git

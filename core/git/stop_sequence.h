// How a run of git is woken and ended, shared by the runner's runs, the streamed runs and the
// history reader: one wake-up descriptor for the caller's cancel and the operation's stop, and
// the stop sequence (SIGTERM to git's group, a grace, then SIGKILL) with its limits. Internal
// to vyn::git. A RunWake belongs to the thread that runs git; its callbacks may fire on any.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <system_error>

#include "core/git/child.h"
#include "core/git/stop.h"
#include "core/rt/wake_fd.h"

namespace vyn::git {

// A stopped run gets this long to end by itself after SIGTERM.
inline constexpr std::chrono::milliseconds kTermGrace{1000};
// How long to wait for git after SIGKILL. A process stuck in the kernel must not hold the run
// (and the repository's operation queue) forever; the child's reaper takes it over after that.
inline constexpr std::chrono::milliseconds kKillGrace{2000};

// The descriptor a run's poll watches: readable once the caller cancels the run, the run's
// child set quits (`quit`) or, when one is given, the stop is signalled. Make it before git starts: a run that has no wake-up could
// be neither stopped nor cancelled, so it must not start (see error()).
class RunWake {
 public:
  RunWake(std::stop_token cancel, const Stop* stop, std::stop_token quit);
  RunWake(const RunWake&) = delete;
  RunWake& operator=(const RunWake&) = delete;

  // Why no descriptor could be made; empty when the wake-up works.
  std::error_code error() const { return wake_.error(); }
  int fd() const { return wake_.fd(); }
  bool cancelled() const { return cancel_.stop_requested(); }
  // After a stop was seen: from now on only a cancel makes the descriptor readable. Returns
  // false when the run was cancelled meanwhile.
  bool watch_cancel_only();

 private:
  struct Signal {
    const rt::WakeFd* wake;
    void operator()() const { wake->signal(); }
  };

  rt::WakeFd wake_;  // declared first: the callbacks below use it until they are gone
  std::stop_token cancel_;
  std::optional<std::stop_callback<Signal>> on_cancel_;
  std::optional<std::stop_callback<Signal>> on_stop_;
  std::optional<std::stop_callback<Signal>> on_quit_;  // a quit stops every run
};

// For ChildSet::quit(): a quit gives every run its stop and about kTermGrace to end by it; a
// moment later what is left gets SIGKILL, and the quit returns at most kQuitKillWait after that.
inline constexpr std::chrono::milliseconds kQuitMargin{100};
inline constexpr std::chrono::milliseconds kQuitKillWait{300};

// How the stop sequence left a run.
enum class StopEnding {
  finished,    // git and its group ended and the pipes are read to their end
  cancelled,   // the caller cancelled the run meanwhile; git is still to be killed
  unfinished,  // the graces passed first
};

// Sends SIGTERM to git's group and reads on for at most kTermGrace; then, when `then_kill`,
// SIGKILL to the group and reading on for at most kKillGrace more. A run that ends within the
// grace while something else of its group lives on (a hook that ignores SIGTERM and let go of
// the pipes) has that group killed when the grace is over, whatever `then_kill` says. git is
// reaped only after its group's last signal; a finished run comes back reaped.
StopEnding stop_sequence(Child& child, const Child::ChunkFn& on_chunk, RunWake& wake,
                         bool then_kill, std::size_t chunk = 65536);

}  // namespace vyn::git

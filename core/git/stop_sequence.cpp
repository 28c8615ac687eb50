#include "core/git/stop_sequence.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <array>

#include "core/git/process_group.h"

namespace vyn::git {

RunWake::RunWake(std::stop_token cancel, const Stop* stop, std::stop_token quit)
    : cancel_(std::move(cancel)) {
  if (!wake_.valid()) return;
  on_cancel_.emplace(cancel_, Signal{&wake_});
  if (stop) on_stop_.emplace(stop->token(), Signal{&wake_});
  on_quit_.emplace(std::move(quit), Signal{&wake_});
}

bool RunWake::watch_cancel_only() {
  on_stop_.reset();
  wake_.reset();
  // A cancel that came before the reset was swallowed by it.
  if (cancelled()) {
    wake_.signal();
    return false;
  }
  return true;
}

StopEnding stop_sequence(Child& child, const Child::ChunkFn& on_chunk, RunWake& wake,
                         bool then_kill, std::size_t chunk) {
  if (!wake.watch_cancel_only()) return StopEnding::cancelled;
  const std::array<int, 1> cancel_only = {wake.fd()};
  auto read_on = [&](Child::Clock::time_point until) {
    switch (child.pump(on_chunk, cancel_only, until, chunk)) {
      case Child::Pump::finished: return std::optional(StopEnding::finished);
      case Child::Pump::woken: return std::optional(StopEnding::cancelled);
      case Child::Pump::failed: return std::optional(StopEnding::unfinished);
      case Child::Pump::deadline:
      case Child::Pump::orphaned: break;
    }
    return std::optional<StopEnding>();
  };
  // git stays unreaped until its group has had its last signal: while its id is taken the group
  // id cannot name anybody else's processes.
  child.hold_reaping();
  // Whatever ends git now, the sequence reads on to its end.
  child.end_at_signal(false);
  // git may already have exited while a process it started (a hook, ssh) still holds the pipes;
  // the group signal reaches that process all the same.
  child.signal_group(SIGTERM);
  const auto grace_end = Child::Clock::now() + kTermGrace;
  if (auto ended = read_on(grace_end)) {
    if (*ended != StopEnding::finished) return *ended;
    // git and the pipes are done, but a hook or helper that let go of the pipes and ignores
    // SIGTERM may live on: it gets the rest of the grace, then SIGKILL.
    while (others_in_group(child.pid())) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(grace_end - Child::Clock::now());
      if (left.count() <= 0) {
        child.signal_group(SIGKILL);
        // The killed take a moment to go, longer on a busy machine.
        await_group_gone(child.pid(), Child::Clock::now() + kKillGrace);
        break;
      }
      pollfd cancel{wake.fd(), POLLIN, 0};
      if (poll(&cancel, 1, static_cast<int>(std::min(left, kGroupLook).count())) > 0) {
        return StopEnding::cancelled;
      }
    }
    child.close_and_reap();
    return StopEnding::finished;
  }
  if (!then_kill) return StopEnding::unfinished;
  child.signal_group(SIGKILL);
  if (auto ended = read_on(Child::Clock::now() + kKillGrace)) {
    if (*ended == StopEnding::finished) {
      await_group_gone(child.pid(), Child::Clock::now() + kKillGrace);
      child.close_and_reap();
    }
    return *ended;
  }
  return StopEnding::unfinished;
}

}  // namespace vyn::git

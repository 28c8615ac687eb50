#include "core/git/stop_sequence.h"

#include <signal.h>

#include <array>

namespace vyn::git {

RunWake::RunWake(std::stop_token cancel, const Stop* stop) : cancel_(std::move(cancel)) {
  if (!wake_.valid()) return;
  on_cancel_.emplace(cancel_, Signal{&wake_});
  if (stop) on_stop_.emplace(stop->token(), Signal{&wake_});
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
  auto read_on = [&](std::chrono::milliseconds grace) {
    switch (child.pump(on_chunk, cancel_only, Child::Clock::now() + grace, chunk)) {
      case Child::Pump::finished: return std::optional(StopEnding::finished);
      case Child::Pump::woken: return std::optional(StopEnding::cancelled);
      case Child::Pump::failed: return std::optional(StopEnding::unfinished);
      case Child::Pump::deadline: break;
    }
    return std::optional<StopEnding>();
  };
  // git may already have exited while a process it started (a hook, ssh) still holds the pipes;
  // the group signal reaches that process all the same.
  child.signal_group(SIGTERM);
  if (auto ended = read_on(kTermGrace)) return *ended;
  if (!then_kill) return StopEnding::unfinished;
  child.signal_group(SIGKILL);
  if (auto ended = read_on(kKillGrace)) return *ended;
  return StopEnding::unfinished;
}

}  // namespace vyn::git

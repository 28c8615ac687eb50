// Waiting out a burst of wake-ups: returns once the signals have been quiet for a while, and at
// the latest a fixed time after the first one, so that a long burst still gets acted on.
#pragma once

#include <chrono>
#include <stop_token>

#include "core/rt/notify.h"

namespace vyn::watcher {

struct Debounce {
  std::chrono::milliseconds quiet;
  std::chrono::milliseconds maximum;
};

// The git directory settles fast (a commit touches a handful of files); a build or a checkout in
// the working tree writes for longer, and its status read costs more.
inline constexpr Debounce kGitDirDebounce{std::chrono::milliseconds(300), std::chrono::seconds(1)};
inline constexpr Debounce kTreeDebounce{std::chrono::milliseconds(500), std::chrono::seconds(2)};

// Waits for a first signal without a time limit, then until `timing.quiet` passes without one
// or `timing.maximum` has passed since the first. False when `st` was stopped first.
bool debounce(rt::Notify& wake, Debounce timing, std::stop_token st);

}  // namespace vyn::watcher

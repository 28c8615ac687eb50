// The clock behind the background fetch: one schedule task per manager decides when each open
// repository falls due and starts its scheduled fetch; the window's focus winds it down and
// back up. due_check is pure; the task holds the manager weakly and ends with it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "core/rt/notify.h"

namespace vyn::repo {

class RepoManager;

namespace fetch {

using Clock = std::chrono::steady_clock;

// Fetches keep falling due this long after the window lost focus, and none after that.
inline constexpr std::chrono::seconds kUnfocusedGrace{600};

struct Due {
  bool due = false;
  std::optional<Clock::time_point> next;

  bool operator==(const Due&) const = default;
};

// The due rule of one repository at `now`: due once `last` lies an interval or more back (and
// `last` then moves to now); `next` is when it falls due next, none when it never will without
// a further change (interval off, or past the unfocused grace period).
Due due_check(Clock::time_point now, std::chrono::seconds interval,
              Clock::time_point focus_changed, bool focused, Clock::time_point& last);

// Waits until `until` (none: no time limit) or a wake-up; false once `st` is stopped.
bool sleep_or_wake(rt::Notify& wake, std::optional<Clock::time_point> until, std::stop_token st);

// The schedule task's body.
void schedule_loop(std::stop_token st, std::weak_ptr<RepoManager> manager,
                   std::shared_ptr<rt::Notify> wake);

}  // namespace fetch
}  // namespace vyn::repo

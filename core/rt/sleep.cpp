/*
 * Stoppable sleeps: sleep_for turns a duration into a deadline capped at the clock's maximum, and
 * sleep_until waits on a local condition variable until that deadline or a stop.
 */
#include "core/rt/sleep.h"

#include <condition_variable>
#include <mutex>

namespace vyn::rt {

bool sleep_for(std::chrono::nanoseconds duration, std::stop_token st) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  // Saturate instead of overflowing on "forever"-sized durations.
  const auto deadline =
      duration >= Clock::time_point::max() - now ? Clock::time_point::max() : now + duration;
  return sleep_until(deadline, std::move(st));
}

bool sleep_until(std::chrono::steady_clock::time_point deadline, std::stop_token st) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // The predicate never holds, so only the deadline or a stop ends the wait.
  cv.wait_until(lock, st, deadline, [] { return false; });
  return !st.stop_requested();
}

}  // namespace vyn::rt

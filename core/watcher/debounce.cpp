/*
 * Waits for a first wake. Each later wake pushes the deadline to `quiet` from now, never past
 * `maximum` after the first. A stop request returns false.
 */
#include "core/watcher/debounce.h"

#include <algorithm>

namespace vyn::watcher {

bool debounce(rt::Notify& wake, Debounce timing, std::stop_token st) {
  using Clock = std::chrono::steady_clock;
  if (!wake.wait(st)) return false;
  const auto limit = Clock::now() + timing.maximum;
  auto deadline = std::min(Clock::now() + timing.quiet, limit);
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return !st.stop_requested();
    // Rounding up keeps a sub-millisecond remainder from becoming a zero wait that spins.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(left);
    if (!wake.wait_for(wait, st)) return !st.stop_requested();
    deadline = std::min(Clock::now() + timing.quiet, limit);
  }
}

}  // namespace vyn::watcher

// Waiting in tests for what a test set going: a helper's "ready" note, a condition another
// thread or process brings about. Such a wait is bounded only so that a broken run ends at all:
// the limit is far beyond anything a busy machine takes, and a wait that meets its event returns
// at once, so the limit never slows a passing test.
#pragma once

#include <chrono>
#include <thread>

namespace vyn::testing {

// What a helper gets to say it is ready. A loaded machine has been seen to take seconds for a
// fixture's setup (building a 256 MB string took 8.7 s at a load of 30).
inline constexpr std::chrono::seconds kReadyLimit{120};

// Polls `pred` until it holds or `limit` passes; returns whether it held.
template <class Pred>
bool poll_until(Pred pred, std::chrono::milliseconds limit = kReadyLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace vyn::testing

// Waiting in tests for what a test set going: a helper's "ready" note, a condition another
// thread or process brings about. Such a wait is bounded only so that a broken run ends at all:
// the limit is far beyond anything a busy machine takes, and a wait that meets its event returns
// at once, so the limit never slows a passing test.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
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

// A thread that calls `act` once `ready` holds, noting in `acted_at` when (steady clock ticks):
// what a test times from the act then counts from the act itself, however late a loaded
// machine brought `ready` about. It gives up when the thread is asked to stop first (its owner
// ended without `ready`).
inline std::jthread act_when(std::function<bool()> ready, std::function<void()> act,
                             std::atomic<std::chrono::steady_clock::rep>& acted_at) {
  return std::jthread([ready = std::move(ready), act = std::move(act),
                       &acted_at](std::stop_token st) {
    (void)poll_until([&] { return st.stop_requested() || ready(); });
    if (st.stop_requested()) return;
    acted_at = std::chrono::steady_clock::now().time_since_epoch().count();
    act();
  });
}

}  // namespace vyn::testing

/*
 * Tests Watch<T>, a value that threads wait on. Each set or modify bumps a version counter.
 * wait_until blocks until a predicate holds on the value. wait_changed blocks until the version
 * moves past the one the caller passes in, and updates it. Both give nullopt when the deadline
 * passes or a stop is asked.
 */
#include "core/rt/watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace vyn::rt {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough never to pass in a healthy run; only turns a lost wake-up into a failure.
constexpr auto kHangGuard = 20s;
// The largest time point, used as a wait with no deadline.
constexpr auto kForever = Clock::time_point::max();

TEST(Watch, SetModifyAndVersion) {
  Watch<int> w(5);
  EXPECT_EQ(w.get(), 5);
  EXPECT_EQ(w.version(), 0u);
  w.set(7);
  w.modify([](int& v) { v += 1; });
  w.modify([](int&) {});
  // The version counts calls, not changes: 5 set to 7 gives 1, the increment to 8 gives 2, and the
  // empty modify still gives 3.
  EXPECT_EQ(w.get_versioned(), std::pair(8, std::uint64_t{3}));
}

TEST(Watch, WaitUntilReturnsAtOnceWhenConditionHolds) {
  Watch<int> w(3);
  // Since the condition already holds, the value comes back even with a deadline of now.
  EXPECT_EQ(w.wait_until([](int v) { return v == 3; }, Clock::now(), {}), 3);
  EXPECT_EQ(w.wait_until([](int v) { return v == 3; }, kForever, {}), 3);
}

TEST(Watch, WaitUntilSeesValueSetByAnotherThread) {
  Watch<std::optional<int>> load_id(1);
  std::jthread setter([&] {
    std::this_thread::sleep_for(10ms);
    load_id.set(2);
    load_id.set(std::nullopt);
  });
  // Only nullopt satisfies the predicate, so the wait must see the setter's last value. The result
  // is an engaged optional that holds an empty optional.
  const auto idle = load_id.wait_until([](const auto& id) { return !id; }, kForever, {});
  ASSERT_TRUE(idle.has_value());
  EXPECT_FALSE(idle->has_value());
}

TEST(Watch, WaitUntilTimesOut) {
  Watch<int> w(0);
  const auto start = Clock::now();
  EXPECT_EQ(w.wait_until([](int v) { return v > 0; }, start + 20ms, {}), std::nullopt);
  EXPECT_GE(Clock::now() - start, 20ms);
}

TEST(Watch, StopEndsTheWaitEvenWithoutDeadline) {
  Watch<int> w(0);
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  EXPECT_EQ(w.wait_until([](int v) { return v > 0; }, kForever, stop.get_token()), std::nullopt);
  std::uint64_t seen = w.version();
  // seen is already current, so only the stop can end this wait.
  EXPECT_EQ(w.wait_changed(seen, Clock::now() + kHangGuard, stop.get_token()), std::nullopt);
  // A stop wins over a condition that already holds.
  EXPECT_EQ(w.wait_until([](int) { return true; }, kForever, stop.get_token()), std::nullopt);
}

TEST(Watch, WaitChangedFollowsEveryChangeAndTimesOut) {
  Watch<bool> status_done(false);
  auto [value, seen] = status_done.get_versioned();
  // On a time-out, seen is left as it was, at 0.
  EXPECT_EQ(status_done.wait_changed(seen, Clock::now() + 10ms, {}), std::nullopt);
  EXPECT_EQ(seen, 0u);

  // An equal value still counts as a change.
  status_done.set(false);
  // The version is 1 and seen is 0, so even with a deadline of now the value returns at once and
  // seen moves to 1.
  EXPECT_EQ(status_done.wait_changed(seen, Clock::now(), {}), false);
  EXPECT_EQ(seen, 1u);
  status_done.set(true);
  EXPECT_EQ(status_done.wait_changed(seen, kForever, {}), true);
  EXPECT_EQ(seen, 2u);
}

TEST(Watch, ManyWaitersFollowOneWriter) {
  Watch<int> w(0);
  constexpr int kSteps = 2000;
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 6; ++i) {
    waiters.emplace_back([&, i] {
      // Each waiter waits for a different stride of values, so both satisfied and unsatisfied
      // wake-ups happen all the time.
      for (int target = i; target <= kSteps; target += 97 + i) {
        const auto v =
            w.wait_until([&](int x) { return x >= target; }, Clock::now() + kHangGuard, {});
        ASSERT_TRUE(v.has_value());
        EXPECT_GE(*v, target);
      }
      // Starting from 0, the first wait_changed returns at once once any modify has run. The loop
      // then follows versions until the value reaches kSteps.
      std::uint64_t seen = 0;
      while (w.get() < kSteps) ASSERT_TRUE(w.wait_changed(seen, Clock::now() + kHangGuard, {}));
    });
  }
  for (int i = 0; i < kSteps; ++i) w.modify([](int& v) { ++v; });
  waiters.clear();
  // kSteps increments from 0 leave both the value and the version at kSteps.
  EXPECT_EQ(w.get_versioned(), std::pair(kSteps, std::uint64_t{kSteps}));
}

}  // namespace
}  // namespace vyn::rt

#include "core/watcher/debounce.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "core/rt/task.h"

namespace vyn::watcher {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Debounce, EndsAQuietPeriodAfterTheLastSignal) {
  rt::Notify wake;
  wake.notify();
  const auto start = Clock::now();
  auto feeder = rt::Task::spawn([&](std::stop_token) {
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(30ms);
      wake.notify();
    }
  });
  ASSERT_TRUE(debounce(wake, {100ms, 10s}, {}));
  // Three signals 30 ms apart, then 100 ms of quiet.
  EXPECT_GE(Clock::now() - start, 190ms);
}

TEST(Debounce, ALongBurstEndsAtTheMaximum) {
  rt::Notify wake;
  auto feeder = rt::Task::spawn([&](std::stop_token st) {
    while (!st.stop_requested()) {
      wake.notify();
      std::this_thread::sleep_for(10ms);
    }
  });
  const auto start = Clock::now();
  ASSERT_TRUE(debounce(wake, {100ms, 300ms}, {}));
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
}

TEST(Debounce, AStopEndsTheWaitAtOnce) {
  rt::Notify wake;
  std::stop_source stop;
  auto stopper = rt::Task::spawn([&](std::stop_token) {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  EXPECT_FALSE(debounce(wake, {100ms, 300ms}, stop.get_token()));
  wake.notify();
  EXPECT_FALSE(debounce(wake, {10s, 10s}, stop.get_token()));
}

}  // namespace
}  // namespace vyn::watcher

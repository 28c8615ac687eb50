#include "core/watcher/debounce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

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
  constexpr Debounce kTiming{100ms, 300ms};
  // A feeder the machine holds back for a quiet period really ends the burst early. Such a try
  // proves nothing and is made again; the feeder notes when it signals to tell.
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 20) << "the feeder never kept a burst going";
    rt::Notify wake;
    std::mutex mutex;
    Clock::time_point first;
    std::vector<Clock::time_point> signalled;
    auto feeder = rt::Task::spawn([&](std::stop_token st) {
      while (!st.stop_requested()) {
        const auto before = Clock::now();
        wake.notify();
        {
          std::lock_guard lock(mutex);
          if (signalled.empty()) first = before;
          signalled.push_back(Clock::now());
        }
        std::this_thread::sleep_for(10ms);
      }
    });
    ASSERT_TRUE(debounce(wake, kTiming, {}));
    const auto returned = Clock::now();
    feeder.abort();
    feeder.join();
    std::lock_guard lock(mutex);
    ASSERT_FALSE(signalled.empty());
    // Between two notes lie at most two signals' gaps, so half the quiet period is the bound.
    signalled.push_back(returned);
    std::sort(signalled.begin(), signalled.end());
    bool quiet_gap = false;
    for (std::size_t i = 1; i < signalled.size() && signalled[i - 1] < returned; ++i) {
      quiet_gap |= signalled[i] - signalled[i - 1] >= kTiming.quiet / 2;
    }
    if (quiet_gap) continue;
    EXPECT_GE(returned - first, kTiming.maximum);
    EXPECT_LT(returned - first, 3s);
    break;
  }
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

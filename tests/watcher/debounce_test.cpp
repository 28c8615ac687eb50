#include "core/watcher/debounce.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "core/rt/task.h"

namespace vyn::watcher {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Debounce, EndsAQuietPeriodAfterTheLastSignal) {
  constexpr Debounce kTiming{100ms, 20s};
  // Four signals 30 ms apart, then the quiet period. A feeder the machine holds back for a quiet
  // period really ends the wait early: such a try proves nothing and is made again. Each signal
  // lies between the two notes taken around it. A wait that ignored the quiet period would go on
  // to the maximum; the room left for a busy machine's late wake-up is a fraction of that.
  constexpr auto kLateWakeRoom = kTiming.maximum / 4;
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 20) << "the feeder never kept its signals close";
    rt::Notify wake;
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> signalled;
    const auto signal = [&] {
      const auto before = Clock::now();
      wake.notify();
      std::lock_guard lock(mutex);
      signalled.emplace_back(before, Clock::now());
    };
    signal();
    auto feeder = rt::Task::spawn([&](std::stop_token) {
      for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(30ms);
        signal();
      }
    });
    ASSERT_TRUE(debounce(wake, kTiming, {}));
    const auto returned = Clock::now();
    feeder.join();
    std::lock_guard lock(mutex);
    ASSERT_EQ(signalled.size(), 4u);
    bool quiet_gap = false;
    for (std::size_t i = 1; i < signalled.size(); ++i) {
      quiet_gap |= signalled[i].second - signalled[i - 1].first >= kTiming.quiet;
    }
    if (quiet_gap) continue;
    EXPECT_GE(returned - signalled.back().first, kTiming.quiet);
    EXPECT_LT(returned - signalled.back().second, kTiming.quiet + kLateWakeRoom);
    break;
  }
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

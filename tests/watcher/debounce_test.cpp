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

// The signals a feeder sends, each noted just before and just after it is sent: the signal
// itself lies between the two notes, however long the machine held the feeder around it.
class NotedSignals {
 public:
  struct Notes {
    Clock::time_point before, after;
  };

  void signal(rt::Notify& wake) {
    const auto before = Clock::now();
    wake.notify();
    const auto after = Clock::now();
    std::lock_guard lock(mutex_);
    notes_.push_back({before, after});
  }

  // The signals sent before `until` began (all that a wait returning then can have seen).
  std::vector<Notes> before(Clock::time_point until) const {
    std::lock_guard lock(mutex_);
    std::vector<Notes> out;
    for (const auto& n : notes_) {
      if (n.before < until) out.push_back(n);
    }
    return out;
  }

  // Whether the feeder may have left `quiet` without a signal between the first signal and
  // `until`: then a wait really may end there, and a try proves nothing. The longest a gap
  // between two signals can be is from the note before the first to the note after the second.
  bool may_have_paused(Clock::duration quiet, Clock::time_point until) const {
    const auto sent = before(until);
    for (std::size_t i = 1; i < sent.size(); ++i) {
      if (sent[i].after - sent[i - 1].before >= quiet) return true;
    }
    return !sent.empty() && until - sent.back().before >= quiet;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Notes> notes_;
};

TEST(Debounce, EndsAQuietPeriodAfterTheLastSignal) {
  constexpr Debounce kTiming{250ms, 20s};
  // Room for a busy machine's late wake-up after the quiet period. A debounce that waited 20
  // times its quiet period (5 s) fails; one that ignored it and went on to the maximum does too.
  constexpr auto kLateWakeRoom = 2s;
  // Four signals 30 ms apart, then the quiet period. A feeder the machine holds back for a quiet
  // period really ends the wait early: such a try proves nothing and is made again.
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 20) << "the feeder never kept its signals close";
    rt::Notify wake;
    NotedSignals signals;
    signals.signal(wake);
    auto feeder = rt::Task::spawn([&](std::stop_token) {
      for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(30ms);
        signals.signal(wake);
      }
    });
    ASSERT_TRUE(debounce(wake, kTiming, {}));
    const auto returned = Clock::now();
    feeder.join();
    const auto sent = signals.before(Clock::time_point::max());
    ASSERT_EQ(sent.size(), 4u);
    // Only gaps between the signals count here: the wait is meant to end after the last one.
    if (signals.may_have_paused(kTiming.quiet, sent.back().before)) continue;
    EXPECT_GE(returned - sent.back().before, kTiming.quiet);
    EXPECT_LT(returned - sent.back().after, kTiming.quiet + kLateWakeRoom);
    break;
  }
}

TEST(Debounce, ALongBurstEndsAtTheMaximum) {
  constexpr Debounce kTiming{100ms, 300ms};
  // A feeder the machine holds back for a quiet period really ends the burst early. Such a try
  // proves nothing and is made again.
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 20) << "the feeder never kept a burst going";
    rt::Notify wake;
    NotedSignals signals;
    auto feeder = rt::Task::spawn([&](std::stop_token st) {
      while (!st.stop_requested()) {
        signals.signal(wake);
        std::this_thread::sleep_for(10ms);
      }
    });
    ASSERT_TRUE(debounce(wake, kTiming, {}));
    const auto returned = Clock::now();
    feeder.abort();
    feeder.join();
    if (signals.may_have_paused(kTiming.quiet, returned)) continue;
    const auto first = signals.before(returned).front();
    EXPECT_GE(returned - first.before, kTiming.maximum);
    // Room for a busy machine; a burst that was never cut would go on to the feeder's end.
    EXPECT_LT(returned - first.after, 3s);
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

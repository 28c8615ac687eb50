#include "core/rt/notify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>
#include <vector>

namespace vyn::rt {
namespace {

using namespace std::chrono_literals;

// Long enough never to pass in a healthy run; only turns a lost wake-up into a failure.
constexpr auto kHangGuard = 20s;

TEST(Notify, PermitGivenWithoutWaiterIsKeptAndSeveralCollapse) {
  Notify n;
  n.notify();
  n.notify();
  n.notify();
  EXPECT_TRUE(n.wait({}));
  EXPECT_FALSE(n.wait_for(10ms, {}));
}

TEST(Notify, WaitForTimesOutWithoutPermit) {
  Notify n;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(n.wait_for(20ms, {}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

// A "forever" time-out is a wait without a deadline, not one that has already passed.
TEST(Notify, EndlessTimeOutWaitsForThePermitOrTheStop) {
  for (const auto timeout : {std::chrono::milliseconds::max(), std::chrono::milliseconds(
                                                                    std::chrono::hours(24 * 365 * 1000))}) {
    Notify n;
    std::jthread notifier([&] {
      std::this_thread::sleep_for(20ms);
      n.notify();
    });
    EXPECT_TRUE(n.wait_for(timeout, {}));

    // The stopper notes when it asks for the stop: a wait that returns before that moment ended
    // on its own (an endless time-out read as a short one), however slow the machine is.
    std::stop_source stop;
    std::atomic<std::chrono::steady_clock::rep> stop_asked_at{
        std::chrono::steady_clock::time_point::max().time_since_epoch().count()};
    std::jthread stopper([&] {
      std::this_thread::sleep_for(20ms);
      stop_asked_at = std::chrono::steady_clock::now().time_since_epoch().count();
      stop.request_stop();
    });
    EXPECT_FALSE(n.wait_for(timeout, stop.get_token()));
    const auto returned_at = std::chrono::steady_clock::now().time_since_epoch().count();
    EXPECT_TRUE(stop.stop_requested()) << "returned before the stop";
    EXPECT_GE(returned_at, stop_asked_at.load()) << "returned before the stop";
  }
}

TEST(Notify, StopWakesWaiterAndLeavesPermitAlone) {
  Notify n;
  std::stop_source stop;
  std::thread waiter([&] {
    EXPECT_FALSE(n.wait(stop.get_token()));
    EXPECT_FALSE(n.wait_for(kHangGuard, stop.get_token()));
  });
  std::this_thread::sleep_for(10ms);
  stop.request_stop();
  waiter.join();

  // A stopped waiter does not take a permit that is there.
  n.notify();
  EXPECT_FALSE(n.wait(stop.get_token()));
  EXPECT_TRUE(n.wait_for(0ms, {}));
}

TEST(Notify, PingPongLosesNoWakeUp) {
  Notify ping, pong;
  constexpr int kRounds = 5000;
  std::jthread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(ping.wait_for(kHangGuard, {}));
      pong.notify();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ping.notify();
    ASSERT_TRUE(pong.wait_for(kHangGuard, {}));
  }
}

TEST(Notify, EachPermitWakesExactlyOneOfManyWaiters) {
  Notify work, ack;
  std::atomic<int> taken{0};
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 6; ++i) {
    waiters.emplace_back([&](std::stop_token st) {
      while (work.wait(st)) {
        taken.fetch_add(1);
        ack.notify();
      }
    });
  }
  constexpr int kPermits = 1000;
  for (int i = 0; i < kPermits; ++i) {
    work.notify();
    ASSERT_TRUE(ack.wait_for(kHangGuard, {}));
  }
  waiters.clear();  // stops and joins
  EXPECT_EQ(taken.load(), kPermits);
}

TEST(Notify, ConcurrentNotifiersAlwaysReachTheWaiter) {
  Notify n;
  std::vector<std::jthread> notifiers;
  for (int i = 0; i < 3; ++i) {
    notifiers.emplace_back([&](std::stop_token st) {
      while (!st.stop_requested()) n.notify();
    });
  }
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(n.wait_for(kHangGuard, {}));
}

}  // namespace
}  // namespace vyn::rt

/*
 * Checks sleep_for and sleep_until: a full sleep returns true and never ends early, while a stop
 * token raised before or during the sleep makes it return false, even for an endless duration.
 */
#include "core/rt/sleep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>

namespace vyn::rt {
namespace {

using namespace std::chrono_literals;

TEST(Sleep, FullSleepReturnsTrueAndNotEarly) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(sleep_for(20ms, {}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  // A deadline already in the past counts as a full sleep, so it returns true at once.
  EXPECT_TRUE(sleep_until(std::chrono::steady_clock::now() - 1s, {}));
}

TEST(Sleep, StopCutsEvenAnEndlessSleep) {
  // Both an hour and the largest nanoseconds value must end on the stop, asked after 10ms.
  for (const auto duration : {std::chrono::nanoseconds(1h), std::chrono::nanoseconds::max()}) {
    std::stop_source stop;
    std::thread stopper([&] {
      std::this_thread::sleep_for(10ms);
      stop.request_stop();
    });
    EXPECT_FALSE(sleep_for(duration, stop.get_token()));
    stopper.join();
  }
}

TEST(Sleep, AlreadyStoppedReturnsFalseAtOnce) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(sleep_for(1h, stop.get_token()));
  // Even a zero-length sleep reports a stop that was already asked.
  EXPECT_FALSE(sleep_for(0ms, stop.get_token()));
}

}  // namespace
}  // namespace vyn::rt

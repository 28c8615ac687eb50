/*
 * Checks that duration_text writes a duration in the largest unit that divides it exactly, and
 * that timed_out turns each way the runner cut a git run into the line the user reads.
 */
#include "core/ops/duration_text.h"

#include <gtest/gtest.h>

namespace vyn::ops::explain {
namespace {

using namespace std::chrono_literals;

TEST(DurationText, UsesTheLargestExactUnit) {
  // Worked cases: 5400 s is not whole hours but is 90 whole minutes, so it reads "90 min"; 3601 s
  // divides no larger unit and stays in seconds; 1500 µs reads "1 ms", the part below a
  // millisecond dropped.
  struct Case {
    std::chrono::nanoseconds duration;
    const char* text;
  } cases[] = {
      {90s, "90 s"},        {120s, "2 min"},     {7200s, "2 h"},         {1500ms, "1500 ms"},
      {0s, "0 s"},          {59s, "59 s"},       {60s, "1 min"},         {3600s, "1 h"},
      {5400s, "90 min"},    {3660s, "61 min"},   {3601s, "3601 s"},      {300ms, "300 ms"},
      {120000ms, "2 min"},  {7200000ms, "2 h"},  {1500us, "1 ms"},
  };
  for (const auto& c : cases) EXPECT_EQ(duration_text(c.duration), c.text);
}

TEST(TimedOut, NamesTheLimitOrTheStop) {
  using git::Cut;
  using git::CutReason;
  EXPECT_EQ(timed_out(Cut{CutReason::total, 300000ms}), "Timed out: still running after 5 min.\n");
  EXPECT_EQ(timed_out(Cut{CutReason::no_output, 120000ms}),
            "Timed out: no output from git for 2 min.\n");
  EXPECT_EQ(timed_out(Cut{CutReason::stopped, 5ms}), "Stopped: it was cancelled.\n");
  EXPECT_EQ(timed_out(Cut{static_cast<CutReason>(9), 5ms}), "Stopped: it was cancelled.\n")
      << "any other reason number reads as a stop";
}

}  // namespace
}  // namespace vyn::ops::explain

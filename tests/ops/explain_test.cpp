/*
 * Checks the text helpers behind explain: duration_text picks the largest exact unit, timed_out
 * words each way the runner cut a run, clean_output reduces raw terminal output to what a reader
 * would have seen, and failure_line picks the one line that says why a run failed.
 */
#include "core/ops/explain.h"

#include <gtest/gtest.h>

namespace vyn::ops::explain {
namespace {

using namespace std::chrono_literals;

TEST(DurationText, UsesTheLargestExactUnit) {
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

TEST(CleanOutput, KeepsTheLastStateOfEachRedrawAndNoEscapes) {
  struct Case {
    std::string in, out;
  };
  // A carriage return redraws the line, so only the text after the last one survives, except in a
  // \r\n pair, which is a plain line break; escape sequences are removed, including one cut off at
  // the end of the text.
  for (const Case& c : std::vector<Case>{
           {"Writing objects:  50% (1/2)\rWriting objects: 100% (2/2), done.\n",
            "Writing objects: 100% (2/2), done.\n"},
           {"remote: frozen\x1b[K\nfatal: no\n", "remote: frozen\nfatal: no\n"},
           {"a\x1b[1;31mred\x1b[m\n", "ared\n"},
           {"kept\r\nnext", "kept\nnext"},
           {"one\rtwo\rthree", "three"},
           {"cut \x1b[", "cut "},
           {"", ""},
       }) {
    EXPECT_EQ(clean_output(c.in), c.out) << c.in;
  }
}

TEST(FailureLine, PrefersTheRefusalToProgress) {
  struct Case {
    std::string text;
    std::optional<std::string> line;
  };
  const std::string progress =
      "Enumerating objects: 4, done.\nCounting objects: 100% (4/4), done.\nWriting objects: 100% "
      "(3/3), 230 bytes | 230.00 KiB/s, done.\nTotal 3 (delta 0), reused 0 (delta 0), pack-reused "
      "0\nremote: Counting objects: 1, done.\n";
  // Behind progress lines, the rejection line is chosen over the later error summary and comes
  // back without its leading space; a bare "remote:" line is skipped; when only progress remains
  // there is no line.
  for (const Case& c : std::vector<Case>{
           {progress + "remote: frozen\nTo /r\n ! [remote rejected] main -> main (pre-receive hook "
                       "declined)\nerror: failed to push some refs to '/r'\n",
            "! [remote rejected] main -> main (pre-receive hook declined)"},
           {progress + "fatal: the remote end hung up unexpectedly\n",
            "fatal: the remote end hung up unexpectedly"},
           {progress + "remote:\nremote: disk full\n", "remote: disk full"},
           {progress + "something else\n", "something else"},
           {progress, std::nullopt},
       }) {
    EXPECT_EQ(failure_line(c.text), c.line) << c.text;
  }
}

}  // namespace
}  // namespace vyn::ops::explain

/*
 * Checks the helpers that turn a fetch's stderr, exit code, output size and time limits into short
 * messages for the user, plus the blank filter and the wall clock reader.
 */
#include "core/repo/fetch_outcome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vyn::repo::fetch {
namespace {

using namespace std::chrono_literals;

// Lines are trimmed before they are compared or returned; the first line starting with "fatal:" or
// "error:" wins over later ones, the prefix is case sensitive so "Fatal:" falls through to the
// last non-blank line, and with no non-blank line the message names the exit code.
TEST(FetchError, PicksTheFirstFatalOrErrorLineElseTheLastNonBlankLine) {
  struct Case {
    std::string err;
    int code;
    std::string want;
  };
  const Case cases[] = {
      {"remote: Counting objects\n  fatal: repository 'x' not found  \n", 128,
       "fatal: repository 'x' not found"},
      {"error: first\nfatal: second\n", 1, "error: first"},
      {"fatal:\n", 1, "fatal:"},
      {"Fatal: not this\nlast one\n\n", 1, "last one"},
      {"warning: only a warning\n\n  \n", 1, "warning: only a warning"},
      {"", -1, "git fetch exited with code -1"},
      {" \n\t\n", 128, "git fetch exited with code 128"},
      {"line\r\n", 1, "line"},
  };
  for (const auto& c : cases) EXPECT_EQ(fetch_error(c.err, c.code), c.want) << c.err;
}

// 8192 bytes pass untouched; one more byte drops the first and puts the marker in front. The
// marker is 16 bytes: three for the ellipsis and thirteen for " (truncated)" and its line feed.
TEST(KeepTail, CutsAtACharacterBoundaryBehindAMarker) {
  const std::string exact(8192, 'a');
  EXPECT_EQ(keep_tail(exact), exact);
  const std::string over = "b" + exact;
  const std::string kept = keep_tail(over);
  EXPECT_EQ(kept, "\u2026 (truncated)\n" + exact);
  EXPECT_EQ(kept.size(), 8192u + 16u);
  // The cut falls inside "é" (two bytes): the tail starts after it.
  const std::string multi = "xé" + std::string(8191, 'c');
  EXPECT_EQ(keep_tail(multi), "\u2026 (truncated)\n" + std::string(8191, 'c'));
}

// 90 s is not whole minutes and stays in seconds, 5400 s is 90 whole minutes but not whole hours,
// and 1500 ms is not whole seconds.
TEST(DurationText, NamesTheLargestExactUnit) {
  EXPECT_EQ(duration_text(120000ms), "2 min");
  EXPECT_EQ(duration_text(7200000ms), "2 h");
  EXPECT_EQ(duration_text(90s), "90 s");
  EXPECT_EQ(duration_text(5400s), "90 min");
  EXPECT_EQ(duration_text(1500ms), "1500 ms");
  EXPECT_EQ(duration_text(0s), "0 s");
  EXPECT_EQ(timed_out(FetchLimit::total, 300s), "Fetch timed out: still running after 5 min");
  EXPECT_EQ(timed_out(FetchLimit::no_output, 250ms), "Fetch timed out: no output from git for 250 ms");
}

// non_blank judges blankness with Unicode white space (U+3000 here) but returns kept text
// untrimmed; unix_ms is allowed 5 s of drift from the system clock.
TEST(FetchOutcome, NonBlankAndClock) {
  EXPECT_EQ(non_blank(std::nullopt), std::nullopt);
  EXPECT_EQ(non_blank(" \n\u3000"), std::nullopt);
  EXPECT_EQ(non_blank(" kept "), " kept ");
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_LE(std::abs(unix_ms() - now), 5000);
}

}  // namespace
}  // namespace vyn::repo::fetch

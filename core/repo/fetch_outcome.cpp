/*
 * Builds the texts a failed or timed-out fetch shows. All of it is pure string work except
 * unix_ms, which reads the system clock, and duration wording is handed to ops::explain so the
 * core words durations one way.
 */
#include "core/repo/fetch_outcome.h"

#include <limits>
#include <vector>

#include "core/ops/duration_text.h"
#include "core/ops/failure_line.h"
#include "core/text.h"

namespace vyn::repo::fetch {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string fetch_error(std::string_view err, std::int32_t code) {
  // An explained error line comes first. Failing that, the last non-blank line is taken, scanning
  // from the end, and only an empty or all-blank err falls through to the exit code.
  if (auto line = ops::explain::error_line(err)) return std::move(*line);
  const auto all = text::lines(err);
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (!text::is_blank(*it)) return std::string(text::trim(*it));
  }
  return "git fetch exited with code " + std::to_string(code);
}

std::string keep_tail(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t from = text.size() - limit;
  while (from < text.size() && is_continuation(text[from])) ++from;
  return "\u2026 (truncated)\n" + text.substr(from);
}

std::string timed_out(FetchLimit which, std::chrono::nanoseconds length) {
  switch (which) {
    case FetchLimit::total:
      return "Fetch timed out: still running after " + duration_text(length);
    case FetchLimit::no_output:
      break;
  }
  return "Fetch timed out: no output from git for " + duration_text(length);
}

std::string duration_text(std::chrono::nanoseconds duration) {
  // One wording of durations for the whole core.
  return ops::explain::duration_text(duration);
}

std::int64_t unix_ms() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  if (since < system_clock::duration::zero()) return 0;
  const auto secs = duration_cast<std::chrono::seconds>(since);
  const auto nanos = duration_cast<nanoseconds>(since - secs).count();
  // Whole seconds times 1000 plus the sub-second part, held in 128 bits so the product cannot
  // overflow before the clamp below: 1.5 s gives 1000 + 500 = 1500.
  const __int128 ms = static_cast<__int128>(secs.count()) * 1000 + nanos / 1'000'000;
  if (ms > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(ms);
}

std::optional<std::string> non_blank(std::optional<std::string> text) {
  if (!text || text::is_blank(*text)) return std::nullopt;
  return text;
}

}  // namespace vyn::repo::fetch

#include "core/repo/fetch_outcome.h"

#include <limits>
#include <vector>

#include "core/ops/explain.h"
#include "core/text.h"

namespace vyn::repo::fetch {

namespace {

// The lines between line feeds, each without its line feed and one carriage return before it;
// a final empty piece after a trailing line feed is not a line.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
  }
  return out;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string fetch_error(std::string_view err, std::int32_t code) {
  const auto all = lines(err);
  for (const auto line : all) {
    const auto trimmed = text::trim(line);
    if (trimmed.starts_with("fatal:") || trimmed.starts_with("error:")) return std::string(trimmed);
  }
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (!text::is_blank(*it)) return std::string(text::trim(*it));
  }
  return "git fetch exited with code " + std::to_string(code);
}

std::string without_progress(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto lf = text.find('\n');
    const bool had_lf = lf != std::string_view::npos;
    std::string_view piece = text.substr(0, lf);
    text.remove_prefix(had_lf ? lf + 1 : text.size());
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    if (const auto cr = piece.rfind('\r'); cr != std::string_view::npos) piece.remove_prefix(cr + 1);
    out += piece;
    if (had_lf) out += '\n';
  }
  return out;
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
  const auto secs = duration_cast<seconds>(since);
  const auto nanos = duration_cast<nanoseconds>(since - secs).count();
  const __int128 ms = static_cast<__int128>(secs.count()) * 1000 + nanos / 1'000'000;
  if (ms > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(ms);
}

std::optional<std::string> non_blank(std::optional<std::string> text) {
  if (!text || text::is_blank(*text)) return std::nullopt;
  return text;
}

}  // namespace vyn::repo::fetch

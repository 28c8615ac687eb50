// The texts shown for a failed or timed-out background fetch: the one-line error, the bounded
// detail, the time-out wording, and the wall-clock stamp of the attempt. Pure functions (but
// unix_ms, which reads the clock); safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::repo::fetch {

// git's standard error is shown whole only up to this size; its end says what went wrong.
inline constexpr std::size_t kDetailLimit = 8192;

enum class FetchLimit : std::uint8_t { total, no_output };

// The first line starting with "fatal:" or "error:" (with the lines git wrapped it onto), else
// the last non-blank line (trimmed), else "git fetch exited with code {}". `err` is git's
// standard error as a terminal shows it (ops::clean_output).
std::string fetch_error(std::string_view err, std::int32_t code);

// `text` when it fits in `limit` bytes, else "… (truncated)" and a line feed followed by its
// last `limit` bytes at most, cut at a character boundary.
std::string keep_tail(std::string text, std::size_t limit = kDetailLimit);

// "Fetch timed out: still running after {}" or "Fetch timed out: no output from git for {}".
std::string timed_out(FetchLimit which, std::chrono::nanoseconds length);

// "{} h", "{} min", "{} s" or "{} ms": the largest unit that states the duration exactly.
std::string duration_text(std::chrono::nanoseconds duration);

// Milliseconds since the Unix epoch; 0 before it.
std::int64_t unix_ms();

// The text when present and not blank (unchanged, not trimmed), else none.
std::optional<std::string> non_blank(std::optional<std::string> text);

}  // namespace vyn::repo::fetch

// Small text helpers shared by the parsers of git's output and the texts shown to the user.
// Two kinds of white space: git's framing (separators, numbers, ids) is ASCII whatever the
// encoding of the text around it, while trimming a text and asking whether it is blank means
// Unicode white space. Pure functions; safe from any thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::text {

// ASCII white space as git's framing knows it: space, tab, line feed, form feed and carriage
// return. The vertical tab is not among them.
constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Unicode's White_Space characters.
constexpr bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

constexpr bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Non-empty and hexadecimal digits only.
constexpr bool is_hex_id(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_hex_digit);
}

// UTF-8 text without its Unicode white space at the start, the end, or both. A byte that is
// not part of valid UTF-8 is not white space.
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim(std::string_view s);
// Nothing but Unicode white space (or nothing at all).
bool is_blank(std::string_view s);

// The lines of `text`, split at line feeds, each without the carriage return that ends it when
// there is one. A line feed at the very end opens no further line, so empty text has no lines.
std::vector<std::string_view> lines(std::string_view text);

// The pieces of `text` between the `separator`s, exactly as they are: n separators give n + 1
// pieces, so empty text is one empty piece. For fields within a line, and for values that may
// end with a carriage return of their own.
std::vector<std::string_view> split(std::string_view text, char separator);

// What a message may quote of a caller's text: the text itself when short, else its first
// kMaxQuotedBytes cut at a character's end, then "…" and the whole length in bytes. A name or a
// hash sent by mistake (or to fill a log) is recognisable from its start.
inline constexpr std::size_t kMaxQuotedBytes = 100;
std::string quoted_prefix(std::string_view text);

// An unsigned 32-bit decimal with an optional leading "+"; nothing for any other text or when
// the value does not fit.
constexpr std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace vyn::text

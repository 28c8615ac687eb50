// Small text helpers shared by the parsers of git's output. ASCII rules: git's framing
// (separators, numbers, ids) is ASCII whatever the encoding of the text around it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vyn::text {

constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr std::string_view trim_start(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return s;
}

constexpr std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

constexpr std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

constexpr bool is_blank(std::string_view s) { return trim_start(s).empty(); }

// Non-empty and hexadecimal digits only.
constexpr bool is_hex_id(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_hex_digit);
}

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

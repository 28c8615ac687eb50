/*
 * Reads a version out of `git --version` text by taking its third word, splitting it on dots and
 * turning the parts into numbers. parse_git_version splits words on runs of Unicode white space
 * and hands each dotted part to parse_version_part, which keeps only the part's leading ASCII
 * digits via leading_digits. A major and a minor are required; the patch is optional.
 */
#include "core/git/version.h"

#include <vector>

#include "core/text.h"
#include "core/utf8.h"

namespace vyn::git {

std::string_view leading_digits(std::string_view part) {
  std::size_t n = 0;
  while (n < part.size() && part[n] >= '0' && part[n] <= '9') ++n;
  return part.substr(0, n);
}

// Gives nothing when the part has no leading digit; otherwise reads only those digits, so "12rc1"
// gives 12.
std::optional<std::uint32_t> parse_version_part(std::string_view part) {
  const std::string_view digits = leading_digits(part);
  if (digits.empty()) return std::nullopt;
  // Accumulating in 64 bits lets the check below catch a value past 32 bits, such as "4294967296",
  // before it is truncated.
  std::uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<GitVersion> parse_git_version(std::string_view text) {
  // Words are separated by runs of Unicode white space.
  auto space_at = [&](std::size_t i) -> std::size_t {
    const utf8::Decoded d = utf8::decode_first(text.substr(i));
    return d.valid && text::is_unicode_space(d.cp) ? d.len : 0;
  };
  auto char_at = [&](std::size_t i) { return utf8::decode_first(text.substr(i)).len; };
  std::vector<std::string_view> words;
  std::size_t i = 0;
  // Only the first three words are gathered, for example "git version 2.43.0.windows.1" gives the
  // third word "2.43.0.windows.1", whose parts give {2, 43, 0}.
  while (i < text.size() && words.size() < 3) {
    while (i < text.size() && space_at(i) > 0) i += space_at(i);
    const std::size_t start = i;
    while (i < text.size() && space_at(i) == 0) i += char_at(i);
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  if (words.size() < 3) return std::nullopt;
  std::vector<std::string_view> parts;
  std::string_view word = words[2];
  for (;;) {
    const std::size_t dot = word.find('.');
    parts.push_back(word.substr(0, dot));
    if (dot == std::string_view::npos) break;
    word.remove_prefix(dot + 1);
  }
  if (parts.size() < 2) return std::nullopt;
  const auto major = parse_version_part(parts[0]);
  const auto minor = parse_version_part(parts[1]);
  if (!major || !minor) return std::nullopt;
  GitVersion v{*major, *minor, 0};
  // A patch part without leading digits becomes 0 instead of rejecting the version, so "2.43.rc"
  // gives {2, 43, 0}.
  if (parts.size() >= 3) v.patch = parse_version_part(parts[2]).value_or(0);
  return v;
}

}  // namespace vyn::git

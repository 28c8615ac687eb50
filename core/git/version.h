// git's version, read from `git --version`. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::git {

struct GitVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  auto operator<=>(const GitVersion&) const = default;
};

std::optional<GitVersion> parse_git_version(std::string_view text);
std::optional<std::uint32_t> parse_version_part(std::string_view part);
std::string_view leading_digits(std::string_view part);

}  // namespace vyn::git

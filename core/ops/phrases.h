// The pieces of git's English output that the explanations of failures look for: phrases
// within a line, a quoted path at a line's end, the command a failure came from. Pure
// functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyn::ops::explain {

// How git names the worktree that has a branch checked out.
inline constexpr std::string_view kCheckedOutAt = "' checked out at '";

inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The text between `prefix` (which `line` begins with) and the first `phrase` after it, and the
// rest after that phrase; none when the line does not begin so or lacks the phrase.
inline std::optional<std::pair<std::string_view, std::string_view>> between(
    std::string_view line, std::string_view prefix, std::string_view phrase) {
  if (!line.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = line.substr(prefix.size());
  const std::size_t at = rest.find(phrase);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{rest.substr(0, at), rest.substr(at + phrase.size())};
}

// A path quoted at the end of a line: one closing "'" dropped when the line ends with it.
inline std::string_view unquote_tail(std::string_view path, std::string_view line) {
  if (!path.empty() && line.ends_with('\'') && path.ends_with('\'')) path.remove_suffix(1);
  return path;
}

// The git command a failure came from ("push", "fetch", …), empty without arguments.
inline std::string_view first_arg(const std::vector<std::string>& args) {
  return args.empty() ? std::string_view() : std::string_view(args.front());
}

}  // namespace vyn::ops::explain

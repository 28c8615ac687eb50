/*
 * Tests a worktree location pattern by filling in its placeholders and resolving it against the
 * relative repository path r/repo, without touching the file system.
 */
#include "core/store/pattern.h"

#include <string>
#include <vector>

namespace vyn::store {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Skipping past the inserted text keeps a replacement that contains `from` from being replaced
    // again.
    at += to.size();
  }
  return text;
}

}  // namespace

bool has_branch_placeholder(std::string_view pattern) {
  return pattern.find("{branch}") != std::string_view::npos;
}

bool pattern_inside_repo(std::string_view pattern) {
  if (pattern.starts_with('/')) return false;
  const std::string filled =
      replace_all(replace_all(std::string(pattern), "{repo}", "repo"), "{branch}", "b");
  // kept starts as the repository's own path, and each component then moves it like cd: ".." pops,
  // while "." and empty parts are skipped. For example, "../{repo}-{branch}" ends as r, repo-b,
  // which is outside. "../../r/repo/{branch}" pops to empty, then rebuilds r, repo, b, which is
  // inside.
  std::vector<std::string_view> kept = {"r", "repo"};
  std::string_view rest(filled);
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!part.empty() && part != ".") {
      kept.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return kept.size() >= 2 && kept[0] == "r" && kept[1] == "repo";
}

bool pattern_accepted(std::string_view pattern) {
  return has_branch_placeholder(pattern) && !pattern_inside_repo(pattern);
}

}  // namespace vyn::store

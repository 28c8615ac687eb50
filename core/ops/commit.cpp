/*
 * Decides which status entries a commit's ticked names refer to, and checks a commit request
 * before any git step runs. Ticked names arrive as the page showed them, so git's raw path bytes
 * are compared through their lossy UTF-8 form. ambiguous_tick catches a shown name shared by paths
 * with different bytes. check_request refuses a request with no paths, a blank message, or a path
 * that could point outside the worktree.
 */
#include "core/ops/commit.h"

#include "core/utf8.h"

namespace vyn::ops::commit {

bool names(const Ticked& ticked, std::string_view path) {
  // The page ticks names as it was shown them, bytes that are not UTF-8 replaced.
  if (utf8::is_valid(path)) return ticked.contains(path);
  return ticked.contains(utf8::lossy(path));
}

bool is_ticked(const git::status::FileEntry& entry, const Ticked& ticked) {
  return names(ticked, entry.path) || (entry.orig_path && names(ticked, *entry.orig_path));
}

std::optional<std::string> ambiguous_tick(const std::vector<git::status::FileEntry>& entries,
                                          const Ticked& ticked) {
  std::map<std::string, std::string, std::less<>> seen;  // shown name -> bytes
  for (const auto& entry : entries) {
    for (const auto* path : {&entry.path, entry.orig_path ? &*entry.orig_path : nullptr}) {
      if (!path) continue;
      std::string shown = utf8::lossy(*path);
      if (!ticked.contains(shown)) continue;
      // The first bytes seen for a shown name are kept. Seeing the same bytes again, such as a
      // path that is both one entry's source and another's target, passes. Different bytes that
      // show alike make the name ambiguous.
      auto [at, added] = seen.emplace(shown, *path);
      if (!added && at->second != *path) return shown;
    }
  }
  return std::nullopt;
}

std::vector<std::string> ticked_conflicts(const std::vector<git::status::FileEntry>& entries,
                                          const std::optional<Ticked>& ticked) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    if (entry.status != git::status::FileStatus::unmerged) continue;
    if (!ticked || (!ticked->empty() && is_ticked(entry, *ticked))) out.push_back(entry.path);
  }
  return out;
}

}  // namespace vyn::ops::commit

#include "core/text.h"

namespace vyn::ops::commit {
namespace {

bool is_worktree_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos || path.front() == '/') {
    return false;
  }
  bool first = true;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) {
      // ".." is refused in any part. "." is refused only as the first non-empty part, so "./a"
      // fails while "a/./b" passes. Empty parts from "a//b" or a trailing slash are skipped.
      if (part == ".." || (first && part == ".")) return false;
      first = false;
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

}  // namespace

Result<void> check_request(const std::vector<std::string>& paths, std::string_view message) {
  // An empty selection gets nothing_to_do rather than bad_request.
  if (paths.empty()) return fail(ErrorCode::nothing_to_do, "Nothing to commit: no file is ticked.");
  if (text::is_blank(message)) return fail(ErrorCode::bad_request, "A commit needs a message.");
  for (const auto& path : paths) {
    if (!is_worktree_path(path)) {
      return fail(ErrorCode::bad_request, "“" + text::quoted_prefix(path) + "” is not a path in the worktree.");
    }
  }
  return {};
}

}  // namespace vyn::ops::commit

/*
 * Folds watcher events inside a git directory into GitDirChange flags. Paths outside git_dir, lock
 * files, logs, objects and worktree logs are ignored. A path-less event or git_dir itself sets
 * rescan. refs, config, FETCH_HEAD and packed-refs set refs. A path under worktrees/<name> records
 * the name, and anything else sets change. The result tells whether any path counted.
 */
#include "core/watcher/git_dir_change.h"

#include <string_view>
#include <vector>

#include "core/utf8.h"

namespace vyn::watcher {

namespace {

std::string_view last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Empty parts are dropped, so "/refs//heads" gives refs and heads.
std::vector<std::string_view> components(std::string_view rel) {
  std::vector<std::string_view> out;
  while (!rel.empty()) {
    const auto slash = rel.find('/');
    const auto part = rel.substr(0, slash);
    if (!part.empty()) out.push_back(part);
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

bool note_change(const std::string& git_dir, const Event& event, GitDirChange& change) {
  if (event.kind == EventKind::access) return false;
  // An event with no paths cannot say what changed, so everything must be read again.
  if (event.paths.empty()) {
    change.rescan = true;
    return true;
  }
  bool recorded = false;
  for (const std::string& path : event.paths) {
    const std::string_view last = last_component(path);
    // Lock files are skipped.
    if (last.ends_with(".lock")) continue;
    std::string_view rel;
    if (path == git_dir) {
      rel = {};
    } else if (path.size() > git_dir.size() && path.starts_with(git_dir) &&
               (git_dir.ends_with('/') || path[git_dir.size()] == '/')) {
      rel = std::string_view(path).substr(git_dir.size());
    } else {
      continue;
    }
    const auto parts = components(rel);
    if (!parts.empty() && (parts[0] == "logs" || parts[0] == "objects")) continue;
    if (parts.size() >= 3 && parts[0] == "worktrees" && parts[2] == "logs") continue;
    recorded = true;
    if (parts.empty()) {
      change.rescan = true;
    } else if (parts[0] == "refs" || parts[0] == "config" || parts[0] == "FETCH_HEAD" ||
               parts[0] == "packed-refs") {
      change.refs = true;
    } else if (parts[0] == "worktrees") {
      if (parts.size() >= 2) {
        // The name goes through lossy because path bytes need not be valid UTF-8.
        change.names.insert(utf8::lossy(parts[1]));
      } else {
        change.refs = true;
      }
    } else {
      change.change = true;
    }
  }
  return recorded;
}

}  // namespace vyn::watcher

/*
 * Classifies one watcher event against a worktree root into a bounded Batch. Each path is made
 * relative to the root with its separators normalised. Paths inside ".git" and ignored paths are
 * dropped. Edits that can change what git ignores are flagged. Paths spill into parent folders,
 * and then into a rescan, once the sets reach the limit.
 */
#include "core/watcher/tree_batch.h"

#include <sys/stat.h>

#include <string_view>

#include "core/utf8.h"

namespace vyn::watcher {

namespace {

// The relative text of `path` under `root` ("" for the root itself); false outside it.
bool relative(const std::string& root, const std::string& path, std::string& rel) {
  if (path == root) {
    rel.clear();
    return true;
  }
  // "/ab/cd" against root "/ab/c" passes this test but is rejected below, because the next
  // character is not "/".
  if (path.size() <= root.size() || !path.starts_with(root)) return false;
  std::string_view rest(path);
  if (root.ends_with('/')) {
    rest.remove_prefix(root.size());
  } else if (path[root.size()] == '/') {
    rest.remove_prefix(root.size() + 1);
  } else {
    return false;
  }
  rel.clear();
  // Components joined by single slashes, each as text.
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto part = rest.substr(0, slash);
    if (!part.empty()) {
      if (!rel.empty()) rel += '/';
      utf8::append_lossy(rel, part);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

bool has_git_component(std::string_view rel) {
  while (!rel.empty()) {
    const auto slash = rel.find('/');
    if (rel.substr(0, slash) == ".git") return true;
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return false;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool note_tree_event(const std::string& worktree, const Ignored& ignored, const Event& event,
                     Batch& batch, std::size_t limit) {
  // Reads change nothing. An event without paths cannot say what changed, so everything is
  // rescanned.
  if (event.kind == EventKind::access) return false;
  if (event.paths.empty()) {
    batch.rescan = true;
    batch.reread_ignored = true;
    return true;
  }
  bool recorded = false;
  std::string rel;
  for (const std::string& path : event.paths) {
    if (!relative(worktree, path, rel)) continue;
    if (rel.empty()) {
      // Nothing inside tells of a folder moved away whole: only its own watch does.
      if (event.kind == EventKind::remove || (event.kind == EventKind::modify && event.rename)) {
        batch.root_gone = true;
        recorded = true;
      }
      continue;
    }
    // Matches ".git" as any whole component, such as "sub/.git/index", but not ".github".
    if (has_git_component(rel)) continue;
    if (ignored.covers(rel)) continue;
    recorded = true;
    const auto slash = rel.rfind('/');
    const std::string_view last =
        slash == std::string::npos ? std::string_view(rel) : std::string_view(rel).substr(slash + 1);
    // A touched .gitignore, or a folder that is created or renamed in, can change the ignore
    // listing.
    if (last == ".gitignore") {
      batch.reread_ignored = true;
    } else if ((event.kind == EventKind::create ||
                (event.kind == EventKind::modify && event.rename)) &&
               is_directory(path)) {
      batch.reread_ignored = true;
    }
    // A path already present is re-inserted at no cost. Once paths holds limit entries, a new path
    // falls back to its parent folder. A top-level path has no parent, so it forces a rescan.
    if (batch.paths.size() < limit || batch.paths.contains(rel)) {
      batch.paths.insert(rel);
      continue;
    }
    batch.reread_ignored = true;
    if (slash == std::string::npos) {
      batch.rescan = true;
      continue;
    }
    std::string parent = rel.substr(0, slash);
    if (batch.folders.size() < limit || batch.folders.contains(parent)) {
      batch.folders.insert(std::move(parent));
    } else {
      batch.rescan = true;
    }
  }
  return recorded;
}

}  // namespace vyn::watcher

// What changed in a repository's common git directory since it was last looked at, as the
// git-directory watcher collects it and the worktree reads consume it. Plain value; the
// watcher's classification (core/watcher/git_dir_change.h) fills this very type.
#pragma once

#include <set>
#include <string>

namespace vyn::repo {

struct GitDirChange {
  // Names of linked worktrees whose private folder (worktrees/<name>) changed.
  std::set<std::string> names;
  // The main worktree's own HEAD or index changed.
  bool change = false;
  // Refs changed.
  bool refs = false;
  // Events were lost: everything must be looked at again.
  bool rescan = false;

  bool empty() const { return names.empty() && !change && !refs && !rescan; }
  bool operator==(const GitDirChange&) const = default;
};

}  // namespace vyn::repo

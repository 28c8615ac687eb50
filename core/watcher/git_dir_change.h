// What changed in a repository's common git directory since the change loop last looked, and
// the classification of one watcher event into it. Plain value type; note_change is pure.
#pragma once

#include <set>
#include <string>

#include "core/watcher/event.h"

namespace vyn::watcher {

struct GitDirChange {
  // Linked worktrees whose private folder ("worktrees/NAME") holds a changed path.
  std::set<std::string> names;
  // HEAD, the index or another file directly in the git directory changed.
  bool change = false;
  // Refs, configuration or remote state changed, or the "worktrees" folder itself.
  bool refs = false;
  // What changed cannot be told.
  bool rescan = false;

  bool empty() const { return names.empty() && !change && !refs && !rescan; }
  bool operator==(const GitDirChange&) const = default;
};

// Records `event` into `change`; true when it recorded anything. Lock files, reflogs and
// objects record nothing, so git's own bookkeeping while it works wakes nobody.
bool note_change(const std::string& git_dir, const Event& event, GitDirChange& change);

}  // namespace vyn::watcher

// What the two watchers of one repository ask of the rest of the core. The repository manager
// implements it (holding itself weakly, so that a watcher never keeps a closed manager alive);
// every call comes from a watcher's loop thread, never from the file watcher's reader thread,
// and must not wait for the watcher that calls it.
#pragma once

#include "core/error.h"
#include "core/watcher/git_dir_change.h"

namespace vyn::watcher {

class RepoListener {
 public:
  virtual ~RepoListener() = default;

  // The git directory changed, or the active worktree's folder went away: refresh the
  // repository.
  virtual void refresh_wanted() = 0;
  // The change can touch worktree state (the index, HEAD, a linked worktree's folder, or
  // unknown): re-read the worktrees, with `change` saying which.
  virtual void worktree_reads_wanted(const GitDirChange& change) = 0;
  // A file of the active worktree that git does not ignore changed: read its status.
  virtual void status_wanted() = 0;
  // The first watcher failure of the repository, already worded for the user. Live updates as a
  // whole (held error kind 1) or the working tree only (held error kind 2).
  virtual void live_updates_failed(const CoreError& shown) = 0;
  virtual void tree_watch_failed(const CoreError& shown) = 0;
};

}  // namespace vyn::watcher

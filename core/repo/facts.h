// The facts of one repository as last read from git: refs, remotes, worktrees, the active
// worktree's status, stashes, HEAD and the operation in progress. Plain value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/git/head_info.h"
#include "core/git/in_progress.h"
#include "core/git/refs.h"
#include "core/git/stash.h"
#include "core/git/status.h"
#include "core/git/worktrees.h"

namespace vyn::repo {

struct RepoFacts {
  std::vector<git::refs::RefRecord> refs;
  std::vector<std::string> remotes;
  std::vector<git::worktrees::WorktreeEntry> worktrees;  // the main worktree first
  git::status::StatusSummary status;  // of the active worktree
  std::vector<git::stash::StashEntry> stashes;  // newest first
  git::HeadInfo head;
  std::optional<git::progress::InProgress> in_progress;

  bool operator==(const RepoFacts&) const = default;
};

}  // namespace vyn::repo

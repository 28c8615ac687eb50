// Reads a repository's facts from git: HEAD, refs, remote names, worktrees and stashes, the five
// reads running at once. Used by the open and by every refresh. Safe from any thread.
#pragma once

#include <filesystem>
#include <stop_token>

#include "core/error.h"
#include "core/git/runner.h"
#include "core/repo/facts.h"

namespace vyn::repo {

struct FactsRead {
  RepoFacts facts;
  // A failed stash read never fails the facts; the caller reports it.
  Result<void> stashes = {};
};

// The facts as read in `folder`; `status` and `in_progress` are carried over from the caller.
// Fails with the worktree list's error, else HEAD's, else the refs', else the remotes'.
Result<FactsRead> read_repo_refs(const git::GitRunner& runner,
                                 const std::filesystem::path& folder,
                                 git::status::StatusSummary status = {},
                                 std::optional<git::progress::InProgress> in_progress = {},
                                 std::stop_token cancel = {});

// Each entry's path replaced by the text of its canonical form.
std::vector<git::worktrees::WorktreeEntry> canonical_paths(
    std::vector<git::worktrees::WorktreeEntry> entries);

}  // namespace vyn::repo

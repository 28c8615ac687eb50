// Worktree reads: for every worktree of a repository, the count of its branch's commits that
// are on no remote, and for the worktrees other than the active one their status and the
// operation in progress there. One read task per worktree path; at most kReadPermits of them
// wait on git at once over the whole manager. Results land in the slot's extras and are
// published when they change what the page shows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/git/refs.h"
#include "core/repo/git_dir_change.h"

namespace vyn::repo {

class Repo;
class RepoManager;

// Read modes, and the queue value of a read that runs with nothing queued behind it.
inline constexpr std::uint8_t kCountOnly = 0;  // recompute unpushed when out of date
inline constexpr std::uint8_t kFullRead = 1;   // also read status and the operation in progress
inline constexpr std::uint8_t kReadRunning = 2;

// Decides which worktrees need a read, and how much, and asks for them. Blocks only for the
// slot's write lock. `change`: what the git-directory watcher saw (empty from every other
// caller; only rescan from a focus gain). `mode`: kFullRead from a focus gain, else kCountOnly.
void worktree_read(const std::shared_ptr<RepoManager>& manager,
                   const std::shared_ptr<Repo>& repo, const GitDirChange& change,
                   std::uint8_t mode);

// worktree_read on a task of its own (after a burst in the git directory, or a focus gain).
void spawn_worktree_reread(const std::shared_ptr<RepoManager>& manager,
                           const std::shared_ptr<Repo>& repo, GitDirChange change,
                           std::uint8_t mode);

// A key of the remote-tracking refs (names and commits): unpushed counts are recomputed when
// it changes. Only equality matters; the key never leaves the process.
std::uint64_t remotes_key(const std::vector<git::refs::RefRecord>& refs);

// The passes of one path's read task; run only by RepoManager::request_worktree_read.
void worktree_status_task(const std::shared_ptr<RepoManager>& manager,
                          const std::shared_ptr<Repo>& repo, const std::string& path,
                          std::uint8_t mode);

// The unpushed-count command for a branch: the full ref name, so that a tag or a file of the
// same name cannot stand in for it.
std::vector<std::string> unpushed_args(const std::string& branch);

}  // namespace vyn::repo

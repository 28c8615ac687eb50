// Refresh: brings an open repository's model up to date with git after something may have
// changed it. Bursts of requests coalesce on the repository's update_lock: a refresh that finds
// its request served by a newer re-read answers with the current snapshot without running git.
// Safe from any thread; blocks for the git reads.
#pragma once

#include <memory>
#include <vector>

#include "core/error.h"
#include "core/event_sink.h"
#include "core/git/worktrees.h"
#include "core/repo/facts.h"
#include "core/repo/slot.h"
#include "core/repo/snapshot.h"

namespace vyn::repo {

class Repo;
class RepoManager;

// Re-reads the facts in the active worktree and applies them (reload_state). With
// `yield_to_ops`, a refresh that meets an operation record in the slot changes nothing: the
// operation re-reads when it ends. The watchers' and the "refresh" command's entry point; the
// end of a fetch passes false.
Result<Snapshot> refresh(const std::shared_ptr<RepoManager>& manager,
                         const std::shared_ptr<Repo>& repo, bool yield_to_ops);

// The facts read in the active worktree, `status_part` carried over; a failed stash read is
// reported (once) and never fails the read.
Result<RepoFacts> reread_refs_and_stashes(Repo& repo, EventSink& sink,
                                          const TreeState& status_part);

// Whether the active worktree has vanished: never for the main worktree; always when its folder
// is gone; with a worktree list, also when no live entry of the list is it.
bool active_is_gone(const Repo& repo, const std::vector<git::worktrees::WorktreeEntry>* list);

}  // namespace vyn::repo

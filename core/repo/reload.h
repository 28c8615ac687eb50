// The reload step: puts new facts or view options into a repository's slot, absorbing them in
// the current model when it can, or building a fresh model that loads behind the current one.
// Shared by the refresh, the worktree switch, the status reads, the view-options command and
// the operations. Takes the slot's write lock; the caller holds update_lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/error.h"
#include "core/repo/facts.h"
#include "core/repo/snapshot.h"
#include "core/repo/view_options.h"

namespace vyn::repo {

class Repo;
class RepoManager;

// `finished_op`: the id of an operation that has just ended; its record leaves the slot and a
// snapshot is published. `view`: new view options (none keeps the model's). `force_publish`:
// publish even when nothing changed. `take_switch`: apply a pending worktree switch first.
// Returns the snapshot for the caller's reply; fails only on a closed repository.
Result<Snapshot> reload_state(std::optional<std::uint64_t> finished_op, RepoFacts facts,
                              std::optional<ViewOptions> view, RepoManager& manager,
                              const std::shared_ptr<Repo>& repo, bool force_publish,
                              bool take_switch);

}  // namespace vyn::repo

#include "core/repo/refresh.h"

#include "core/repo/errors.h"
#include "core/repo/facts_read.h"
#include "core/repo/main_worktree.h"
#include "core/repo/manager.h"
#include "core/repo/paths.h"
#include "core/repo/reload.h"
#include "core/repo/worktree_reads.h"
#include "core/repo/worktree_switch.h"

namespace vyn::repo {

Result<Snapshot> refresh(const std::shared_ptr<RepoManager>& manager,
                         const std::shared_ptr<Repo>& repo, bool yield_to_ops) {
  // Announced before the wait, so that a refresh already holding the lock and about to read
  // serves this request too.
  repo->refresh_wanted.store(true, std::memory_order_release);
  auto update = repo->update_lock.lock_guard({});

  // A switch or an operation re-reads the repository itself when it ends; the request stays
  // announced for the refresh after it.
  const bool loading = repo->is_loading().has_value();
  std::optional<Snapshot> stand_aside = repo->read_slot([&](const Slot& slot) {
    std::optional<Snapshot> out;
    if (slot.switching || (yield_to_ops && slot.op)) out = slot.snapshot(repo->identity(), loading);
    return out;
  });
  if (stand_aside) return std::move(*stand_aside);

  if (!repo->refresh_wanted.exchange(false)) return repo->locked_snapshot();

  if (!is_directory(repo->common_dir)) {
    // Nothing to read: git would read another repository holding the folder, or fail. The
    // status read tells the user, once, as it does for a deleted folder.
    update->release();
    manager->request_status(repo);
    return fail(git_folder_gone(repo->common_dir));
  }
  if (active_is_gone(*repo, nullptr)) {
    update->release();
    return handle_gone_worktree(manager, repo);
  }
  const TreeState status_part =
      repo->read_slot([](const Slot& slot) { return TreeState::of(slot.newest_facts()); });
  auto facts = reread_refs_and_stashes(*repo, *manager->sink(), status_part);
  if (facts) {
    if (active_is_gone(*repo, &facts->worktrees)) {
      update->release();
      return handle_gone_worktree(manager, repo);
    }
    auto snapshot = reload_state(std::nullopt, std::move(*facts), std::nullopt, *manager, repo,
                                 false, true);
    update->release();
    if (!snapshot) return snapshot;
    // The repository can be read: its folder may be back after a deletion.
    manager->revive_watchers(repo);
    manager->request_status(repo);
    worktree_read(manager, repo, GitDirChange{}, kCountOnly);
    return snapshot;
  }

  update->release();
  // A vanished linked worktree can make the read itself fail; the main worktree's own list
  // tells whether that is what happened.
  auto list = git::worktrees::read(repo->runner, repo->root_path);
  if (list) {
    const auto entries = listed_worktrees(*repo, std::move(*list));
    if (active_is_gone(*repo, &entries)) return handle_gone_worktree(manager, repo);
  }
  return fail(std::move(facts.error()));
}

Result<RepoFacts> reread_refs_and_stashes(Repo& repo, EventSink& sink,
                                          const TreeState& status_part) {
  auto read = read_repo_refs(repo.runner, repo.worktree(), status_part.status,
                             status_part.in_progress);
  if (!read) return fail(std::move(read.error()));
  read->facts.worktrees = listed_worktrees(repo, std::move(read->facts.worktrees));
  repo.stashes_read(sink, read->stashes);
  return std::move(read->facts);
}

bool active_is_gone(const Repo& repo, const std::vector<git::worktrees::WorktreeEntry>* list) {
  const std::string active = repo.worktree();
  if (paths_equal(active, repo.root_path)) return false;
  if (!is_directory(active)) return true;
  if (!list) return false;
  for (const auto& entry : *list) {
    if (!entry.prunable && paths_equal(entry.path, active)) return false;
  }
  return true;
}

}  // namespace vyn::repo

/*
 * Switches a repository's active worktree in three steps: under the update lock it marks the
 * switch, points the repository at the target and bumps the status epoch; with that lock free it
 * asks for a status pass and waits a bounded time; under the lock again it takes a parked status
 * from a new-enough pass, rereads refs and stashes, and reloads the snapshot. SwitchQueue holds
 * the operation queue and sets a flag that lets switch_refused tell a running switch from an
 * operation. handle_gone_worktree chooses the fallback target and reports it through said_gone or
 * said_no_worktree.
 */
#include "core/repo/worktree_switch.h"

#include "core/git/worktrees.h"
#include "core/repo/errors.h"
#include "core/repo/facts_read.h"
#include "core/repo/held_errors.h"
#include "core/repo/main_worktree.h"
#include "core/repo/manager.h"
#include "core/repo/paths.h"
#include "core/repo/refresh.h"
#include "core/repo/reload.h"
#include "core/repo/worktree_reads.h"

namespace vyn::repo {
namespace {

// Marks the switch as under way; fails on a closed repository.
Result<void> announce(Repo& repo) {
  return repo.write_slot([&](Slot& slot) -> Result<void> {
    if (slot.closed) return fail(unknown_repo(repo.id));
    slot.switching = true;
    return {};
  });
}

}  // namespace

std::optional<rt::FifoMutex::Guard> idle_queue(Repo& repo) {
  auto guard = repo.op_queue.try_lock_guard();
  if (!guard) return std::nullopt;
  // try_lock already fails while the mutex's own queue is non-empty; this also refuses when the
  // repository's waiting_ops count is non-zero.
  if (repo.waiting_ops.load() != 0) return std::nullopt;  // the guard goes, releasing it
  return guard;
}

SwitchQueue::SwitchQueue(Repo& repo, rt::FifoMutex::Guard guard)
    : repo_(&repo), guard_(std::move(guard)) {
  repo.switch_holds_queue.store(true);
}

SwitchQueue::SwitchQueue(SwitchQueue&& other) noexcept
    : repo_(std::exchange(other.repo_, nullptr)), guard_(std::move(other.guard_)) {}

void SwitchQueue::release() {
  // A moved-from SwitchQueue has a null repo_ and a guard that owns nothing, so returning here
  // keeps its destructor from dereferencing repo_.
  if (!guard_.owns()) return;
  // Cleared first: once the queue is free, the next holder may be a switch that sets it.
  repo_->switch_holds_queue.store(false);
  guard_.release();
}

std::optional<SwitchQueue> switch_queue(Repo& repo) {
  auto guard = idle_queue(repo);
  if (!guard) return std::nullopt;
  return std::optional<SwitchQueue>(std::in_place, repo, std::move(*guard));
}

CoreError switch_refused(const Repo& repo) {
  if (repo.switch_holds_queue.load()) {
    return CoreError::make(ErrorCode::busy,
                           "A worktree switch is under way on this repository. Switch worktrees "
                           "once it is done.");
  }
  return CoreError::make(ErrorCode::busy,
                         "An operation is running or waiting on this repository. Switch "
                         "worktrees once it is done.");
}

Result<Snapshot> activate_worktree(const std::shared_ptr<RepoManager>& manager,
                                   const std::shared_ptr<Repo>& repo, const std::string& target,
                                   bool force_publish) {
  std::uint64_t epoch = 0;
  {
    // A default stop_token can never be stopped, so this lock always succeeds and the optional is
    // always engaged.
    auto update = repo->update_lock.lock_guard({});
    if (auto announced = announce(*repo); !announced) return fail(announced.error());
    // The closed check repeats because announce ran in a separate write_slot call.
    auto recorded = repo->write_slot([&](Slot& slot) -> Result<void> {
      if (slot.closed) return fail(unknown_repo(repo->id));
      slot.pending_switch = target;
      slot.switch_status_ready = false;
      slot.parked_status.reset();
      repo->set_worktree(target);
      {
        std::lock_guard lock(repo->incoming_mutex);
        repo->incoming.reset();
      }
      // Status passes that began before this point read the old worktree: their results are
      // dropped.
      repo->status_epoch.fetch_add(1);
      return {};
    });
    if (!recorded) return fail(recorded.error());
    // Read while the update lock is still held. If the bump leaves the epoch at 7, a parked pass
    // numbered 7 is dropped below and one numbered 8 is used.
    epoch = repo->status_epoch.load();
  }

  // The lock is free meanwhile, so that the status task can park its result and refreshes can
  // stand aside.
  manager->request_status(repo);
  // Returns when the status watch reports ended or when switch_status_wait runs out; either way
  // the code goes on, and a late pass simply leaves no usable parked status.
  repo->status_watch.wait_until([](bool ended) { return ended; },
                                std::chrono::steady_clock::now() +
                                    manager->limits().switch_status_wait,
                                {});

  // Both branches below overwrite this value.
  Result<Snapshot> result = fail(unknown_repo(repo->id));
  {
    auto update = repo->update_lock.lock_guard({});
    // This switch's own re-read serves the refreshes asked for before it.
    repo->refresh_wanted.store(false, std::memory_order_release);
    // switching is cleared in every case, so no later check still sees a switch under way once
    // this step has run.
    const TreeState status_part = repo->write_slot([&](Slot& slot) {
      slot.switching = false;
      std::optional<ParkedStatus> parked = std::exchange(slot.parked_status, std::nullopt);
      // Only a pass that began after the switch read the new worktree.
      if (parked && parked->pass > epoch) {
        slot.switch_status_ready = true;
        return std::move(parked->tree);
      }
      slot.switch_status_ready = false;
      return TreeState{};
    });
    auto facts = reread_refs_and_stashes(*repo, *manager->sink(), status_part);
    if (facts) {
      result = reload_state(std::nullopt, std::move(*facts), std::nullopt, *manager, repo,
                            force_publish, true);
    } else {
      result = fail(std::move(facts.error()));
    }
  }
  // The new worktree's state still shows up even when the switch could not publish it.
  if (!result) manager->request_status(repo);
  manager->start_tree_watch(repo);
  // Runs even when the reload failed, so unpushed counts follow the new worktree.
  worktree_read(manager, repo, GitDirChange{}, kCountOnly);
  return result;
}

Result<Snapshot> handle_gone_worktree(const std::shared_ptr<RepoManager>& manager,
                                      const std::shared_ptr<Repo>& repo) {
  // The queue is held until this function returns, covering the whole activate_worktree call, as
  // activate_worktree requires.
  auto queue = switch_queue(*repo);
  if (!queue) return repo->locked_snapshot();
  const std::string gone = repo->worktree();

  std::string target;
  if (!repo->main_is_bare) {
    target = path_string(repo->root_path);
  } else {
    // A failed worktree listing leaves target empty, which is then treated the same as finding no
    // usable worktree.
    auto list = git::worktrees::read(repo->runner, repo->root_path);
    if (list) {
      for (const auto& entry : listed_worktrees(*repo, std::move(*list))) {
        if (!entry.prunable && !entry.bare && is_directory(entry.path)) {
          target = entry.path;
          break;
        }
      }
    }
    if (target.empty()) {
      manager->said_no_worktree(*repo, gone);
      return repo->locked_snapshot();
    }
  }
  // When the worktree that vanished is the fallback itself (the main worktree in a non-bare
  // repository), there is nowhere to switch to, so only the current snapshot is returned.
  if (paths_equal(target, gone)) return repo->locked_snapshot();

  auto result = activate_worktree(manager, repo, target, true);
  if (!result) return result;
  // Reported only after a successful activation, because said_gone also records the target as the
  // remembered active worktree.
  manager->said_gone(*repo, gone, target);
  return result;
}

Result<void> RepoManager::switch_worktree(const std::shared_ptr<Repo>& repo,
                                          const std::string& folder) {
  auto switched = activate_worktree(shared_from_this(), repo, folder, true);
  if (!switched) return fail(std::move(switched.error()));
  return {};
}

void RepoManager::said_gone(Repo& repo, const std::string& gone, const std::string& target) {
  // Both paths are compared with paths_equal rather than as strings, so different spellings of the
  // main worktree still count as the main one.
  const char* kind = paths_equal(target, repo.root_path) ? "the main worktree" : "the worktree";
  const CoreError error = CoreError::make(
      ErrorCode::path_missing, "The active worktree " + path_string(gone) +
                                   " is gone, so vyn works in " + kind + " " +
                                   path_string(target) + " now.");
  repo.report_error(*sink_, ErrorKind::worktree, error_payload(repo.id, error));
  remember_active(repo, target);
}

void RepoManager::said_no_worktree(Repo& repo, const std::string& gone) {
  // exchange returns the flag's earlier value, so only the first call made while it is set sends
  // the report.
  if (repo.no_worktree_reported.exchange(true)) return;
  const CoreError error = CoreError::make(
      ErrorCode::bare_repo, "The active worktree " + path_string(gone) +
                                " is gone, and this repository has no other working tree: " +
                                path_string(repo.root_path) + " is a bare repository.");
  repo.report_error(*sink_, ErrorKind::worktree, error_payload(repo.id, error));
}

bool is_canonical(const std::filesystem::path& worktree, const std::string& hint_path) {
  return paths_equal(repo::canonical(hint_path), worktree);
}

}  // namespace vyn::repo

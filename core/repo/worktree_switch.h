// Switching a repository's active worktree, and falling back when it vanishes. A switch never
// runs under a running or waiting operation (callers take the queue with idle_queue first) and
// waits a short, bounded time for the new worktree's status, so that the snapshot it publishes
// already shows it. Safe from any thread; blocks for git.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/repo/snapshot.h"
#include "core/rt/fifo_mutex.h"

namespace vyn::repo {

class Repo;
class RepoManager;

// The operation queue when it is free and no operation waits for it; never waits.
std::optional<rt::FifoMutex::Guard> idle_queue(Repo& repo);

// The operation queue held for a worktree switch. While it is held, a switch that asks for the
// queue is told that a switch is under way rather than that an operation runs.
class SwitchQueue {
 public:
  SwitchQueue(Repo& repo, rt::FifoMutex::Guard guard);
  SwitchQueue(SwitchQueue&& other) noexcept;
  SwitchQueue& operator=(SwitchQueue&&) = delete;
  SwitchQueue(const SwitchQueue&) = delete;
  SwitchQueue& operator=(const SwitchQueue&) = delete;
  ~SwitchQueue() { release(); }
  void release();

 private:
  Repo* repo_;
  rt::FifoMutex::Guard guard_;
};

// idle_queue, marked as held for a switch.
std::optional<SwitchQueue> switch_queue(Repo& repo);

// Why a switch could not have the queue: a switch under way, or an operation (code busy).
CoreError switch_refused(const Repo& repo);

// Makes `target` the active worktree and publishes the snapshot that shows it. The caller holds
// the queue from idle_queue for the whole call, and remembers the choice on success
// (RepoManager::remember_active) where the user made it.
Result<Snapshot> activate_worktree(const std::shared_ptr<RepoManager>& manager,
                                   const std::shared_ptr<Repo>& repo, const std::string& target,
                                   bool force_publish);

// The active worktree has vanished: switch to the main worktree (in a bare repository to the
// first live linked one) and say why; while an operation holds or waits for the queue, only
// answer with the current snapshot (a later refresh retries).
Result<Snapshot> handle_gone_worktree(const std::shared_ptr<RepoManager>& manager,
                                      const std::shared_ptr<Repo>& repo);

// Whether `hint_path` names `worktree` (its canonical form equal as a path). The operations
// drop a make_active hint for which this holds: that worktree is already the active one.
bool is_canonical(const std::filesystem::path& worktree, const std::string& hint_path);

}  // namespace vyn::repo

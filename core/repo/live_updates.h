// How the watchers of an open repository reach the manager: a listener that holds the manager
// weakly and the repository by id, looking the repository up on every call, so that a watcher
// never keeps a closed repository or a dropped manager alive. Safe from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "core/watcher/listener.h"

namespace vyn::repo {

class RepoManager;

class ManagerListener : public watcher::RepoListener {
 public:
  ManagerListener(std::weak_ptr<RepoManager> manager, std::uint32_t id)
      : manager_(std::move(manager)), id_(id) {}

  void refresh_wanted() override;
  void worktree_reads_wanted(const watcher::GitDirChange& change) override;
  void status_wanted() override;
  // Held error kind 1 (live updates).
  void live_updates_failed(const CoreError& shown) override;
  // Held error kind 2 (worktree).
  void tree_watch_failed(const CoreError& shown) override;

 private:
  std::weak_ptr<RepoManager> manager_;
  const std::uint32_t id_;
};

}  // namespace vyn::repo

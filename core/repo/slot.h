// A repository's published state: the current history model, a pending one while a reload
// runs, the active worktree and per-worktree extras. Lives inside Repo behind the repository's
// reader-writer lock: snapshots under the read lock, every change under the write lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/repo/snapshot.h"
#include "core/repo/state.h"

namespace vyn::repo {

// What the worktree reads learn about one worktree besides git's listing.
struct WorktreeExtra {
  std::optional<git::status::StatusSummary> status;
  // Not recorded (outer none), detached (inner none), or the branch at the time of `status`.
  std::optional<std::optional<std::string>> branch;
  std::optional<std::uint32_t> unpushed;
  std::optional<git::progress::InProgressKind> in_progress;
};

struct Slot {
  explicit Slot(RepoState initial, std::string active)
      : state(std::move(initial)), active_worktree(std::move(active)) {}

  FetchState fetch;
  RepoState state;
  std::string active_worktree;
  std::optional<RepoState> pending;
  std::optional<OpInfo> op;
  std::optional<std::string> pending_switch;
  std::map<std::string, WorktreeExtra> extras;
  std::uint64_t load_count = 0;
  std::uint64_t seq = 0;
  bool reload_wanted = false;
  bool closed = false;
  bool switch_status_ready = false;
  bool switching = false;
  bool status_known = false;

  Snapshot snapshot(const RepoIdentity& identity, bool loading) const;
  // With `emit`, advances seq first and also returns the snapshot with the seq to publish.
  std::pair<Snapshot, std::optional<std::pair<Snapshot, std::uint64_t>>> emitted_or_current(
      const RepoIdentity& identity, bool loading, bool emit);
  // The pending model, if any, becomes current, one generation above the old current one.
  void promote_pending();
};

}  // namespace vyn::repo

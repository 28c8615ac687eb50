// A repository's published state: the current history model, a pending one while a reload
// runs, the active worktree and per-worktree extras. Lives inside Repo behind the repository's
// reader-writer lock: snapshots under the read lock, every change under the write lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/repo/snapshot.h"
#include "core/repo/state.h"

namespace vyn::repo {

// A branch as the worktree reads record it: not recorded (outer none), detached (inner none),
// or a name.
using RecordedBranch = std::optional<std::optional<std::string>>;

// What the worktree reads learn about one worktree besides git's listing.
struct WorktreeExtra {
  std::optional<git::status::StatusSummary> status;
  // The branch at the time of `status`.
  RecordedBranch branch;
  // The branch, its tip and the remote-refs key `unpushed` was counted for: the count is reused
  // while all three stay, since counting walks history.
  RecordedBranch counted_branch;
  std::optional<std::string> counted_tip;
  std::uint64_t counted_key = 0;
  std::optional<std::uint32_t> unpushed;
  // When a focus gain last asked for a full read; such reads are throttled.
  std::optional<std::chrono::steady_clock::time_point> requested_at;
  std::optional<git::progress::InProgressKind> in_progress;
};

// The status part of a model's facts: what a status read gives and an operation compares
// before it runs.
struct TreeState {
  git::status::StatusSummary status;
  std::optional<git::progress::InProgress> in_progress;

  static TreeState of(const RepoFacts& facts);
  bool operator==(const TreeState&) const = default;
};

// A status result that arrived while an operation or a worktree switch was under way.
struct ParkedStatus {
  std::uint64_t pass = 0;
  TreeState tree;
};

// Facts that call for a fresh load, kept back while a load runs that may not give way (see
// Slot::running_load_gives_way): that load finishes and shows first, and its end starts the one
// load that brings these in. Restarting every running load instead would, under a steady stream
// of changes, never let any load finish.
struct FollowUp {
  RepoFacts facts;
  ViewOptions view;
  // When the first of the changes these facts carry was read.
  std::chrono::steady_clock::time_point since;
};

struct Slot {
  explicit Slot(RepoState initial, std::string active)
      : state(std::move(initial)), active_worktree(std::move(active)) {}

  FetchState fetch;
  RepoState state;
  std::string active_worktree;
  std::optional<RepoState> pending;
  // Only while a load runs.
  std::optional<FollowUp> follow_up;
  std::optional<OpInfo> op;
  std::optional<std::string> pending_switch;
  std::optional<ParkedStatus> parked_status;
  std::map<std::string, WorktreeExtra> extras;
  std::uint64_t load_count = 0;
  std::uint64_t seq = 0;
  bool reload_wanted = false;
  // The running load: when it started, when the first change it carries was read, and whether
  // it took the place of one that gave way to it (then it runs to its end).
  std::chrono::steady_clock::time_point load_started;
  std::chrono::steady_clock::time_point load_carries_since;
  bool load_took_over = false;
  // How long the last load that finished took; none before the first.
  std::chrono::steady_clock::duration last_load_duration{};
  bool closed = false;
  bool switch_status_ready = false;
  bool switching = false;
  bool status_known = false;

  Snapshot snapshot(const RepoIdentity& identity, bool loading) const;
  // With `emit`, advances seq first and also returns the snapshot with the seq to publish.
  std::pair<Snapshot, std::optional<std::pair<Snapshot, std::uint64_t>>> emitted_or_current(
      const RepoIdentity& identity, bool loading, bool emit);
  // The pending model, if any, becomes current, one generation above the old current one.
  // Returns the replaced model, for the caller to drop once it has released the slot lock:
  // freeing a large history takes long enough to hold up row requests.
  std::optional<RepoState> promote_pending();
  // Applies a pending worktree switch: the target becomes the active worktree, and what the
  // worktree left behind looked like is kept in its extras when its status was known.
  void take_switch();
  // Whether the running load, overtaken at `now` by facts that need a load of their own, should
  // be abandoned for that load rather than finish first: only a reload (the rows shown stay)
  // that did not itself take over from another, while the first change it carries is younger
  // than a quarter of the last load's duration. Then that change shows within about one and a
  // quarter loads, every later one within two (as when the running load finishes first), at
  // most a quarter of a load's work is thrown away, and no model that nobody will see is built
  // to its end.
  bool running_load_gives_way(std::chrono::steady_clock::time_point now) const {
    return pending && !load_took_over && now - load_carries_since <= last_load_duration / 4;
  }
  // The model being loaded or shown last: the pending one while a reload runs.
  const RepoState& newest() const { return pending ? *pending : state; }
  // The newest facts and view: those kept for the follow-up load when there are any.
  const RepoFacts& newest_facts() const { return follow_up ? follow_up->facts : newest().facts(); }
  const ViewOptions& newest_view() const { return follow_up ? follow_up->view : newest().view(); }
};

}  // namespace vyn::repo

/*
 * Builds the published Snapshot of a slot and applies the slot's two state changes: a finished
 * reload becoming current, and a pending worktree switch. snapshot takes rows, refs and worktrees
 * from the current model, but status, view and in-progress from the newest facts. It then gives
 * each worktree entry its upstream counts from the branch refs and the values the worktree reads
 * left in extras. emitted_or_current advances seq before taking the snapshot, so the copy to
 * publish carries the new number. take_switch saves what the departed worktree looked like into
 * extras, then sets status_known from switch_status_ready.
 */
#include "core/repo/slot.h"

#include <algorithm>

#include "core/repo/view_rules.h"

namespace vyn::repo {

namespace {

// Keeps duplicates and sorts with std::string's operator<, which compares bytes and gives the
// "sorted by bytes" order Snapshot promises.
std::vector<std::string> sorted_names(const RepoFacts& facts, git::refs::RefKind kind) {
  std::vector<std::string> names;
  for (const auto& ref : facts.refs) {
    if (ref.kind == kind) names.push_back(ref.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// generation, total_rows and max_lane describe the current model, because row requests are served
// from it until promote_pending swaps in the pending one.
Snapshot Slot::snapshot(const RepoIdentity& identity, bool loading) const {
  const RepoFacts& current = state.facts();
  // While a reload runs the rows stay the current model's, but the view, status and
  // in-progress state already come from the newer facts.
  const RepoFacts& newest = newest_facts();

  Snapshot s;
  s.repo_id = identity.id;
  s.name = identity.name;
  s.root_path = identity.root;
  s.active_worktree = active_worktree;
  s.generation = state.generation();
  s.total_rows = state.row_count();
  s.loading = loading;
  s.max_lane = state.max_lane();
  s.head = current.head;
  s.branches = sorted_names(current, git::refs::RefKind::branch);
  s.remote_branches = sorted_names(current, git::refs::RefKind::remote_branch);
  s.remotes = current.remotes;
  s.status = newest.status;
  // The subject comes from the same newest status as s.status, so the uncommitted row's text and
  // the status always agree.
  s.uncommitted_subject = state::uncommitted_subject(s.status);
  s.view_options = newest_view();
  s.fetch = fetch;
  s.op = op;
  s.in_progress = newest.in_progress;
  s.seq = seq;

  // Every per-entry field below is reset and rebuilt, so values carried in the listing's own
  // entries never reach the page.
  s.worktrees = current.worktrees;
  for (auto& entry : s.worktrees) {
    entry.active = entry.path == active_worktree;
    entry.upstream.reset();
    if (entry.branch) {
      // A detached worktree (no branch), or a branch without an upstream, leaves upstream empty.
      const auto* ref = state::find_ref(current.refs, *entry.branch, git::refs::RefKind::branch);
      if (ref && ref->upstream) {
        entry.upstream = git::worktrees::Upstream{*ref->upstream, ref->ahead, ref->behind};
      }
    }
    entry.unpushed.reset();
    entry.status.reset();
    entry.in_progress.reset();
    if (auto it = extras.find(entry.path); it != extras.end()) {
      entry.unpushed = it->second.unpushed;
      // The active worktree skips the extras' status and in-progress. Below it gets the slot's own
      // newest status, and only once status_known is set; until then it shows no status.
      if (!entry.active) {
        entry.status = it->second.status;
        entry.in_progress = it->second.in_progress;
      }
    }
    if (entry.active) {
      if (status_known) entry.status = s.status;
      // Only the kind of the running operation is copied onto the entry; the full record stays in
      // s.in_progress.
      if (s.in_progress) entry.in_progress = s.in_progress->kind;
    }
  }
  return s;
}

std::pair<Snapshot, std::optional<std::pair<Snapshot, std::uint64_t>>> Slot::emitted_or_current(
    const RepoIdentity& identity, bool loading, bool emit) {
  if (!emit) return {snapshot(identity, loading), std::nullopt};
  // seq is advanced before the snapshot is taken, so both returned copies carry the new number;
  // without emit seq stays as it was.
  ++seq;
  Snapshot s = snapshot(identity, loading);
  return {s, std::make_pair(s, seq)};
}

TreeState TreeState::of(const RepoFacts& facts) { return {facts.status, facts.in_progress}; }

void Slot::take_switch() {
  if (!pending_switch) return;
  // std::exchange hands back the path that was active until now, which the extras below are keyed
  // by.
  std::string old = std::exchange(active_worktree, std::move(*pending_switch));
  pending_switch.reset();
  // The newest facts still describe the worktree being left, so its last status and in-progress
  // are kept for its row in later snapshots.
  if (status_known) {
    const RepoFacts& facts = newest_facts();
    WorktreeExtra& left = extras[old];
    left.status = facts.status;
    left.in_progress =
        facts.in_progress ? std::optional(facts.in_progress->kind) : std::nullopt;
    left.branch.reset();
    // The outer optional stays empty when the old path is not in the listing; otherwise it holds
    // the listing's branch, which may itself be empty for a detached worktree.
    for (const auto& entry : facts.worktrees) {
      if (entry.path == old) {
        left.branch.emplace(entry.branch);
        break;
      }
    }
  }
  // Whatever was known, the new active worktree's status counts as known only if
  // switch_status_ready was set.
  status_known = switch_status_ready;
}

std::optional<RepoState> Slot::promote_pending() {
  if (!pending) return std::nullopt;
  // The next generation is read before state is moved out, while generation() still belongs to the
  // old model.
  const std::uint64_t next = state.generation() + 1;
  // The old model is returned instead of destroyed here, so the caller can free it after releasing
  // the lock.
  std::optional<RepoState> old(std::move(state));
  state = std::move(*pending);
  pending.reset();
  state.set_generation(next);
  return old;
}

}  // namespace vyn::repo

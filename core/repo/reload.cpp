#include "core/repo/reload.h"

#include <malloc.h>

#include <algorithm>

#include "core/repo/errors.h"
#include "core/repo/loader.h"
#include "core/repo/manager.h"
#include "core/repo/view_rules.h"

namespace vyn::repo {

void Dropped::take(std::optional<RepoState> model) {
  if (model) models_.push_back(std::move(*model));
}

Dropped::~Dropped() {
  if (models_.empty()) return;
  models_.clear();
  // Hands back every whole free page of every arena, not only the top of each heap.
  ::malloc_trim(0);
}

bool absorb_facts(const std::shared_ptr<Repo>& repo, Slot& slot,
                  const std::shared_ptr<EventSink>& sink, RepoFacts facts, ViewOptions wanted,
                  bool view_given, std::chrono::steady_clock::time_point read_at,
                  Dropped& dropped) {
  const bool loading = repo->is_loading().has_value();
  const bool view_changed =
      view_given && wanted != state::normalize_view(slot.newest_view(), facts);

  // While a load runs, facts that would start another one wait for it to end (see FollowUp),
  // unless it is young enough to give way. A new view is the user's request and starts at once.
  bool takes_over = false;
  if (loading && !view_changed &&
      (slot.follow_up || slot.newest().needs_reload(facts, wanted, true))) {
    if (!slot.running_load_gives_way(std::chrono::steady_clock::now())) {
      const TreeState before = TreeState::of(slot.newest_facts());
      const auto since = slot.follow_up ? slot.follow_up->since : read_at;
      slot.follow_up = FollowUp{std::move(facts), std::move(wanted), since};
      return before != TreeState::of(slot.newest_facts());
    }
    takes_over = true;
    // The new load carries the running one's changes too.
    read_at = std::min(read_at, slot.load_carries_since);
    if (slot.follow_up) read_at = std::min(read_at, slot.follow_up->since);
  }

  // These facts are the newest (their readers start from the follow-up's): whatever the
  // follow-up would have brought, they bring.
  slot.follow_up.reset();

  // A failed or unfinished last load leaves rows that are not the whole history: only a
  // fresh load makes them whole again.
  const bool rebuild =
      slot.reload_wanted ||
      (slot.load_count != 0 &&
       slot.load_count == repo->abandoned_load.load(std::memory_order_acquire)) ||
      slot.newest().needs_reload(facts, wanted, loading);

  if (!rebuild && !slot.pending) {
    const UpdateResult r = slot.state.update(std::move(facts), wanted);
    // Rows a client holds no longer match: its requests for them must be refused.
    if (r == UpdateResult::rows_changed) slot.state.set_generation(slot.state.generation() + 1);
    return r != UpdateResult::unchanged;
  }
  if (!rebuild) {
    // The rows shown are the current model's and stay; only the pending model's status can
    // show.
    const TreeState before = TreeState::of(slot.pending->facts());
    slot.pending->update(std::move(facts), wanted);
    return before != TreeState::of(slot.pending->facts());
  }
  // Its generation does not count: promotion gives it the current one plus one.
  dropped.take(std::exchange(slot.pending, std::nullopt));
  slot.pending.emplace(std::move(facts), wanted, 0);
  // The new history is most likely about as long as the one shown: growing towards it page by
  // page would stall row requests on each reallocation.
  slot.pending->reserve_like(slot.state);
  if (slot.pending->has_tips()) {
    loader::start_load(repo, slot, sink);
    slot.load_carries_since = read_at;
    slot.load_took_over = takes_over;
  } else {
    ++slot.load_count;  // a running load's pages are refused from here on
    slot.reload_wanted = false;
    rt::Task running;
    {
      std::lock_guard lock(repo->loader_mutex);
      running = std::move(repo->loader);
    }
    // It may wait for the lock held here: stop it and let it end on its own.
    running.abort();
    running.detach();
    dropped.take(slot.promote_pending());
    repo->load_id.set(std::nullopt);
  }
  return true;
}

Result<Snapshot> reload_state(std::optional<std::uint64_t> finished_op, RepoFacts facts,
                              std::optional<ViewOptions> view, RepoManager& manager,
                              const std::shared_ptr<Repo>& repo, bool force_publish,
                              bool take_switch) {
  // The callers have just read the facts.
  const auto read_at = std::chrono::steady_clock::now();
  std::optional<std::pair<Snapshot, std::uint64_t>> to_publish;
  Dropped dropped;  // models replaced here go after the lock is released
  Result<Snapshot> reply = repo->write_slot([&](Slot& slot) -> Result<Snapshot> {
    if (slot.closed) return fail(unknown_repo(repo->id));
    if (take_switch) slot.take_switch();

    const bool view_given = view.has_value();
    ViewOptions wanted =
        state::normalize_view(view ? std::move(*view) : slot.newest_view(), facts);
    const bool changed = absorb_facts(repo, slot, manager.sink(), std::move(facts),
                                      std::move(wanted), view_given, read_at, dropped);

    bool emit = changed || force_publish;
    if (finished_op && slot.op && slot.op->id == *finished_op) {
      slot.op.reset();
      emit = true;
    }
    auto [snapshot, publish] =
        slot.emitted_or_current(repo->identity(), repo->is_loading().has_value(), emit);
    to_publish = std::move(publish);
    return snapshot;
  });
  if (to_publish) repo->publish(*manager.sink(), to_publish->first, to_publish->second);
  return reply;
}

}  // namespace vyn::repo

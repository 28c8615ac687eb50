#include "core/repo/reload.h"

#include "core/repo/errors.h"
#include "core/repo/loader.h"
#include "core/repo/manager.h"
#include "core/repo/view_rules.h"

namespace vyn::repo {

Result<Snapshot> reload_state(std::optional<std::uint64_t> finished_op, RepoFacts facts,
                              std::optional<ViewOptions> view, RepoManager& manager,
                              const std::shared_ptr<Repo>& repo, bool force_publish,
                              bool take_switch) {
  std::optional<std::pair<Snapshot, std::uint64_t>> to_publish;
  // Models replaced here are dropped after the lock is released.
  std::optional<RepoState> replaced, dropped;
  Result<Snapshot> reply = repo->write_slot([&](Slot& slot) -> Result<Snapshot> {
    if (slot.closed) return fail(unknown_repo(repo->id));
    if (take_switch) slot.take_switch();

    const ViewOptions wanted =
        state::normalize_view(view ? std::move(*view) : slot.newest().view(), facts);
    const bool loading = repo->is_loading().has_value();
    // A failed or unfinished last load leaves rows that are not the whole history: only a
    // fresh load makes them whole again.
    const bool rebuild =
        slot.reload_wanted ||
        (slot.load_count != 0 &&
         slot.load_count == repo->abandoned_load.load(std::memory_order_acquire)) ||
        slot.newest().needs_reload(facts, wanted, loading);

    bool changed = false;
    if (!rebuild && !slot.pending) {
      const UpdateResult r = slot.state.update(std::move(facts), wanted);
      // Rows a client holds no longer match: its requests for them must be refused.
      if (r == UpdateResult::rows_changed) slot.state.set_generation(slot.state.generation() + 1);
      changed = r != UpdateResult::unchanged;
    } else if (!rebuild) {
      // The rows shown are the current model's and stay; only the pending model's status can
      // show.
      const TreeState before = TreeState::of(slot.pending->facts());
      slot.pending->update(std::move(facts), wanted);
      changed = before != TreeState::of(slot.pending->facts());
    } else {
      // Its generation does not count: promotion gives it the current one plus one.
      dropped = std::exchange(slot.pending, std::nullopt);
      slot.pending.emplace(std::move(facts), wanted, 0);
      // The new history is most likely about as long as the one shown: growing towards it
      // page by page would stall row requests on each reallocation.
      slot.pending->reserve_like(slot.state);
      if (slot.pending->has_tips()) {
        loader::start_load(repo, slot, manager.sink());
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
        replaced = slot.promote_pending();
        repo->load_id.set(std::nullopt);
      }
      changed = true;
    }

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

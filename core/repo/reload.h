// The reload step: puts new facts or view options into a repository's slot, absorbing them in
// the current model when it can, or building a fresh model that loads behind the current one.
// Shared by the refresh, the worktree switch, the status reads, the view-options command and
// the operations. Takes the slot's write lock; the caller holds update_lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/error.h"
#include "core/event_sink.h"
#include "core/repo/facts.h"
#include "core/repo/slot.h"
#include "core/repo/snapshot.h"
#include "core/repo/view_options.h"

namespace vyn::repo {

class Repo;
class RepoManager;

// Models taken out of the slot, dropped when this goes, which the caller lets happen once it
// has released the slot lock: freeing a large history holds up row requests. Their memory then
// goes back to the system: a history is built by several threads, each allocating from an arena
// of its own, and malloc keeps what is freed in those arenas for their threads' later use.
class Dropped {
 public:
  Dropped() = default;
  Dropped(const Dropped&) = delete;
  Dropped& operator=(const Dropped&) = delete;
  ~Dropped();

  void take(std::optional<RepoState> model);

 private:
  std::vector<RepoState> models_;
};

// The heart of the reload step, under the slot's write lock: absorbs `facts` with the view
// `wanted` (already normalised) in the current or pending model when the rows allow it, or
// builds a fresh model and starts its load; while a load runs, facts that need another load are
// kept as the slot's follow-up instead. `view_given`: `wanted` is a view the user asked for.
// `read_at`: when the first change these facts carry was read. True when something a snapshot
// shows changed.
bool absorb_facts(const std::shared_ptr<Repo>& repo, Slot& slot,
                  const std::shared_ptr<EventSink>& sink, RepoFacts facts, ViewOptions wanted,
                  bool view_given, std::chrono::steady_clock::time_point read_at,
                  Dropped& dropped);

// `finished_op`: the id of an operation that has just ended; its record leaves the slot and a
// snapshot is published. `view`: new view options (none keeps the model's). `force_publish`:
// publish even when nothing changed. `take_switch`: apply a pending worktree switch first.
// Returns the snapshot for the caller's reply; fails only on a closed repository.
Result<Snapshot> reload_state(std::optional<std::uint64_t> finished_op, RepoFacts facts,
                              std::optional<ViewOptions> view, RepoManager& manager,
                              const std::shared_ptr<Repo>& repo, bool force_publish,
                              bool take_switch);

}  // namespace vyn::repo

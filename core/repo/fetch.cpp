#include "core/repo/fetch.h"

#include <string_view>
#include <utility>
#include <vector>

#include "core/git/stream.h"
#include "core/ops/clean_output.h"
#include "core/repo/errors.h"
#include "core/repo/fetch_outcome.h"
#include "core/repo/manager.h"
#include "core/repo/refresh.h"

namespace vyn::repo {
namespace {

using Published = std::optional<std::pair<Snapshot, std::uint64_t>>;

// The oldest git whose fetch knows --no-auto-maintenance.
constexpr git::GitVersion kScheduledFetchGit{2, 29, 0};

Published next_snapshot(const Repo& repo, Slot& slot) {
  ++slot.seq;
  return std::make_pair(slot.snapshot(repo.identity(), repo.is_loading().has_value()), slot.seq);
}

void publish(RepoManager& manager, Repo& repo, const Published& snapshot) {
  if (snapshot) repo.publish(*manager.sink(), snapshot->first, snapshot->second);
}

// Whether no operation holds or waits for the repository. A scheduled fetch only tests the
// queue: it never waits in it.
bool queue_idle(Repo& repo) {
  if (repo.waiting_ops.load() != 0) return false;
  if (!repo.op_queue.try_lock()) return false;
  repo.op_queue.unlock();
  return true;
}

std::vector<std::string> fetch_args(bool scheduled) {
  if (scheduled) {
    // Quiet: no hooks, no garbage collection or maintenance, no commit-graph writes.
    return {"-c",
            "core.hooksPath=/dev/null",
            "-c",
            "gc.auto=0",
            "-c",
            "maintenance.auto=false",
            "-c",
            "fetch.writeCommitGraph=false",
            "fetch",
            "--all",
            "--prune",
            "--no-auto-maintenance"};
  }
  return {"fetch", "--all", "--prune", "--progress"};
}

struct Recorded {
  std::optional<std::string> error;
  std::optional<std::string> detail;
};

std::optional<std::string> bounded(std::optional<std::string> text) {
  auto kept = fetch::non_blank(std::move(text));
  if (kept) kept = fetch::keep_tail(std::move(*kept));
  return kept;
}

Recorded outcome_of(const Result<git::StreamedRun>& run) {
  if (!run) return {run.error().message, bounded(run.error().detail)};
  std::string err = ops::clean_output(run->err);
  if (run->cut) {
    const auto which = run->cut->reason == git::CutReason::total ? fetch::FetchLimit::total
                                                                 : fetch::FetchLimit::no_output;
    return {fetch::timed_out(which, run->cut->limit), bounded(std::move(err))};
  }
  if (run->code == 0) return {};
  std::string line = fetch::fetch_error(err, run->code);
  return {std::move(line), bounded(std::move(err))};
}

// Ends a run that recorded nothing (skipped at the last moment, or cut by an operation):
// only the running flag goes back.
Result<void> end_unrecorded(RepoManager& manager, Repo& repo) {
  bool closed = false;
  Published snapshot = repo.write_slot([&](Slot& slot) -> Published {
    slot.fetch.running = false;
    closed = slot.closed;
    if (closed) return std::nullopt;
    return next_snapshot(repo, slot);
  });
  if (closed) return fail(unknown_repo(repo.id));
  publish(manager, repo, snapshot);
  return {};
}

// The git run and its record. `settled` turns true once the running flag has been cleared.
Result<void> run_git(std::optional<ScheduledHold> hold, const std::shared_ptr<RepoManager>& manager,
                     const std::shared_ptr<Repo>& repo, bool& settled) {
  const bool scheduled = hold.has_value();
  // A user fetch gets a signal nobody else holds: it cannot be cancelled.
  const std::shared_ptr<git::Stop> cancel =
      scheduled ? hold->cancel : std::make_shared<git::Stop>();

  bool skip = scheduled && (!queue_idle(*repo) || cancel->is_set());
  std::optional<Result<git::StreamedRun>> run;
  if (!skip) {
    if (auto probe = manager->fetch_probe()) probe();
    const ManagerLimits limits = manager->limits();
    const git::StreamLimits stream_limits =
        scheduled ? git::StreamLimits{std::nullopt, limits.fetch_idle}
                  : git::StreamLimits{limits.fetch_idle, limits.fetch_total};
    run = git::run_streamed(repo->runner, repo->worktree(), fetch_args(scheduled), true,
                            [](std::string_view) {}, cancel, stream_limits);
  }
  if (scheduled) fetch::forget_cancel(*repo, cancel);

  const bool stopped = run && *run && (*run)->cut && (*run)->cut->reason == git::CutReason::stopped;
  if (skip || stopped) {
    settled = true;
    return end_unrecorded(*manager, *repo);
  }

  Recorded recorded = outcome_of(*run);
  bool closed = false;
  Published snapshot = repo->write_slot([&](Slot& slot) -> Published {
    if (!scheduled) {
      repo->fetch_deferred.store(false);
      repo->fetch_refreshing.store(true);
    }
    slot.fetch.running = false;
    slot.fetch.last_at_ms = fetch::unix_ms();
    slot.fetch.last_error = std::move(recorded.error);
    slot.fetch.last_error_detail = std::move(recorded.detail);
    closed = slot.closed;
    if (closed) return std::nullopt;
    return next_snapshot(*repo, slot);
  });
  settled = true;
  if (closed) return fail(unknown_repo(repo->id));
  publish(*manager, *repo, snapshot);

  // New remote branches and moved tips show up; this refresh reads even while an operation
  // is recorded. Its own problems are reported by the refresh.
  auto again = manager->get(repo->id);
  if (!again) return fail(std::move(again.error()));
  (void)refresh(manager, *again, false);
  return {};
  // The hold (fetch_lock) goes last, after the refresh.
}

}  // namespace

namespace fetch {

void forget_cancel(Repo& repo, const std::shared_ptr<git::Stop>& signal) {
  std::lock_guard lock(repo.fetch_cancel_mutex);
  if (repo.fetch_cancel == signal) repo.fetch_cancel.reset();
}

}  // namespace fetch

void fetch_entry_task(const std::shared_ptr<RepoManager>& manager, std::uint32_t id,
                      bool scheduled) {
  auto found = manager->get(id);
  if (!found) return;
  const std::shared_ptr<Repo> repo = std::move(*found);

  if (scheduled) {
    // The application tells the user about an old git; the schedule just stays quiet.
    if (auto version = repo->runner.version(); version && *version < kScheduledFetchGit) return;
    if (!queue_idle(*repo)) return;
    auto lock = repo->fetch_lock.lock_guard({});
    if (!lock) return;
    auto cancel = std::make_shared<git::Stop>();
    {
      std::lock_guard guard(repo->fetch_cancel_mutex);
      repo->fetch_cancel = cancel;
    }
    struct Forget {
      Repo& repo;
      const std::shared_ptr<git::Stop>& cancel;
      ~Forget() { fetch::forget_cancel(repo, cancel); }
    } forget{*repo, cancel};
    (void)fetch_run(ScheduledHold{std::move(*lock), cancel}, manager, repo);
    return;
  }

  // The fetch already queued or running serves this request too.
  if (repo->fetch_deferred.exchange(true)) return;
  (void)deferred_fetch_task(manager, repo);
}

Result<void> deferred_fetch_task(const std::shared_ptr<RepoManager>& manager,
                                 const std::shared_ptr<Repo>& repo) {
  // However this ends, a later "fetch" must start a new one and a close must not take the
  // repository for busy. Declared first, so the queue below is released before it runs.
  struct ClearDeferred {
    Repo& repo;
    ~ClearDeferred() {
      repo.fetch_deferred.store(false);
      repo.fetch_refreshing.store(false);
    }
  } clear{*repo};

  repo->waiting_ops.fetch_add(1);
  publish_waiting_ops(*manager, *repo);
  auto queue = repo->op_queue.lock_guard({});
  repo->waiting_ops.fetch_sub(1);
  if (!queue) return {};

  for (int attempt = 0; attempt < kFetchAttempts; ++attempt) {
    cancel_fetch_and_wait(*repo);
    FetchRunResult run = fetch_run(std::nullopt, manager, repo);
    if (!run.skipped) return run.outcome;
    switch (*run.skipped) {
      case FetchSkip::already_fetching:
        continue;  // a scheduled fetch slipped in before it saw the queue held
      case FetchSkip::no_remotes:
        return {};
      case FetchSkip::closed:
        return fail(unknown_repo(repo->id));
    }
  }
  return {};
}

FetchRunResult fetch_run(std::optional<ScheduledHold> hold,
                         const std::shared_ptr<RepoManager>& manager,
                         const std::shared_ptr<Repo>& repo) {
  std::optional<FetchSkip> skip;
  Published snapshot = repo->write_slot([&](Slot& slot) -> Published {
    if (slot.closed) {
      skip = FetchSkip::closed;
    } else if (slot.fetch.running) {
      skip = FetchSkip::already_fetching;
    } else if (slot.newest_facts().remotes.empty()) {
      skip = FetchSkip::no_remotes;
    } else {
      slot.fetch.running = true;
      return next_snapshot(*repo, slot);
    }
    return std::nullopt;
  });
  if (skip) return {skip, {}};
  {
    std::lock_guard lock(repo->fetch_clock_mutex);
    repo->fetch_clock = std::chrono::steady_clock::now();
  }
  publish(*manager, *repo, snapshot);

  bool settled = false;
  try {
    return {std::nullopt, run_git(std::move(hold), manager, repo, settled)};
  } catch (...) {
    // The run failed abnormally. Its flag must not outlive it: every later fetch would skip
    // itself and a user fetch would retry for ever while it holds the operation queue.
    if (!settled) (void)end_unrecorded(*manager, *repo);
    return {std::nullopt, {}};
  }
}

Result<void> git_fetch_task(std::optional<ScheduledHold> hold,
                            const std::shared_ptr<RepoManager>& manager,
                            const std::shared_ptr<Repo>& repo) {
  bool settled = false;
  return run_git(std::move(hold), manager, repo, settled);
}

void cancel_fetch_and_wait(Repo& repo) {
  std::shared_ptr<git::Stop> signal;
  {
    std::lock_guard lock(repo.fetch_cancel_mutex);
    signal = std::exchange(repo.fetch_cancel, nullptr);
  }
  if (signal) signal->signal();
  // Once this is ours, the scheduled fetch has ended completely, its refresh included.
  auto held = repo.fetch_lock.lock_guard({});
}

void publish_waiting_ops(RepoManager& manager, Repo& repo) {
  Published snapshot = repo.write_slot([&](Slot& slot) -> Published {
    const std::uint32_t waiting = repo.waiting_ops.load();
    if (!slot.op || slot.op->queued == waiting || slot.closed) return std::nullopt;
    slot.op->queued = waiting;
    return next_snapshot(repo, slot);
  });
  publish(manager, repo, snapshot);
}

}  // namespace vyn::repo

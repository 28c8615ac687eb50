#include "core/repo/status_reads.h"

#include "core/git/status.h"
#include "core/repo/errors.h"
#include "core/repo/held_errors.h"
#include "core/repo/manager.h"
#include "core/repo/paths.h"
#include "core/repo/reload.h"
#include "core/repo/time_limit.h"

namespace vyn::repo {
namespace {

using Clock = std::chrono::steady_clock;

// One pass's read: the status, then the operation in progress with the repository's incoming
// name, which is forgotten once nothing is in progress any more.
Result<TreeState> read_tree(Repo& repo, const std::string& worktree, std::stop_token cancel) {
  auto status = git::status::read(repo.runner, worktree, cancel);
  if (!status) return fail(std::move(status.error()));
  std::optional<git::progress::IncomingName> incoming;
  {
    std::lock_guard lock(repo.incoming_mutex);
    incoming = repo.incoming;
  }
  auto in_progress =
      git::progress::read_in_progress(repo.runner, worktree, status->unmerged, incoming, cancel);
  if (!in_progress) return fail(std::move(in_progress.error()));
  if (!*in_progress && incoming) {
    std::lock_guard lock(repo.incoming_mutex);
    // An operation may have named a newer incoming side meanwhile: that one stays.
    if (repo.incoming == incoming) repo.incoming.reset();
  }
  return TreeState{std::move(status->summary), std::move(*in_progress)};
}

void apply(Repo& repo, const std::shared_ptr<Repo>& shared, RepoManager& manager,
           std::uint64_t pass, TreeState result) {
  auto update = repo.update_lock.lock_guard({});
  // A newer pass, or a change of the active worktree, has made this result stale.
  if (repo.status_epoch.load() != pass) return;

  std::optional<bool> first = repo.write_slot([&](Slot& slot) -> std::optional<bool> {
    if (slot.op || slot.switching) {
      // The operation or the switch re-reads when it ends; the switch takes this result.
      slot.parked_status = ParkedStatus{pass, std::move(result)};
      return std::nullopt;
    }
    const bool was_unknown = !slot.status_known;
    slot.status_known = true;
    return was_unknown;
  });
  if (!first) return;

  RepoFacts facts = repo.read_slot([](const Slot& slot) { return slot.newest_facts(); });
  if (TreeState::of(facts) == result) {
    if (!*first) return;
    // The first result since the active worktree was set shows even when it changes nothing:
    // until now the worktree's status showed as unknown.
    std::optional<std::pair<Snapshot, std::uint64_t>> to_publish;
    repo.write_slot([&](Slot& slot) {
      if (slot.closed) return;
      ++slot.seq;
      to_publish.emplace(slot.snapshot(repo.identity(), repo.is_loading().has_value()), slot.seq);
    });
    if (to_publish) repo.publish(*manager.sink(), to_publish->first, to_publish->second);
    return;
  }
  facts.status = std::move(result.status);
  facts.in_progress = std::move(result.in_progress);
  (void)reload_state(std::nullopt, std::move(facts), std::nullopt, manager, shared, *first, false);
}

// Reads the status once and applies it, or tells why it could not be read.
void status_pass(const std::shared_ptr<Repo>& repo, const std::shared_ptr<RepoManager>& manager) {
  const std::uint64_t pass = repo->status_epoch.fetch_add(1) + 1;
  const std::string worktree = repo->worktree();
  // Without its git folder git would read whatever repository holds the folder, or none:
  // either way not this one, which is gone. That is told here, even with a linked worktree
  // active: the refresh hands a gone git folder back to this read.
  const bool gone = !is_directory(repo->common_dir);
  if (!gone && !paths_equal(worktree, repo->root_path) && !is_directory(worktree)) {
    // A vanished linked worktree is the refresh's to handle.
    manager->spawn_refresh(repo->id);
    return;
  }
  const auto limit = manager->limits().read;
  const auto start = Clock::now();
  auto limited = gone ? Limited<Result<TreeState>>{fail(git_folder_gone(repo->common_dir))}
                      : run_limited(limit, [&](std::stop_token st) {
                          return read_tree(*repo, worktree, st);
                        });
  Result<TreeState> read = std::move(limited.value);
  if (limited.timed_out) {
    // The killed run leaves no record of its own: this one says why the status is missing.
    const auto& runner = repo->runner;
    if (runner.log()) {
      runner.log()->push(runner.op_id(), runner.repo_id(), false, worktree,
                         git::status::status_args(), start, -1, "", "timed out");
    }
    read = fail(ErrorCode::git_failed, "git status took longer than " + seconds(limit));
  }
  if (!read) {
    if (!repo->status_failed.exchange(true)) {
      repo->report_error(*manager->sink(), ErrorKind::status,
                         status_unavailable(repo->id, read.error()));
    }
    return;
  }
  repo->status_failed.store(false);
  repo->clear_held_error(ErrorKind::status);
  apply(*repo, repo, *manager, pass, std::move(*read));
}

}  // namespace

nlohmann::json status_unavailable(std::uint32_t repo_id, const CoreError& error) {
  CoreError shown = error;
  shown.message =
      "Could not read the working tree, so uncommitted changes are not shown: " + error.message;
  return error_payload(repo_id, shown);
}

void status_task(const std::shared_ptr<Repo>& repo, const std::shared_ptr<RepoManager>& manager) {
  for (;;) {
    {
      std::lock_guard lock(repo->status_request_mutex);
      repo->status_request.again = false;
    }
    try {
      status_pass(repo, manager);
    } catch (...) {
      // This pass's result is lost (the sink or memory failed), not the task: it must still
      // end as below, or no status would be read again and operations would wait for one in
      // vain.
    }

    std::lock_guard lock(repo->status_request_mutex);
    auto open = manager->get(repo->id);
    if (repo->status_request.again && open && *open == repo) continue;
    repo->status_request.running = false;
    repo->status_watch.set(true);
    return;
  }
}

}  // namespace vyn::repo

#include "core/ops/op_task.h"

#include "core/repo/fetch.h"

#include <atomic>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "core/git/worktrees.h"
#include "core/ops/body.h"
#include "core/ops/context.h"
#include "core/ops/outcome.h"
#include "core/repo/errors.h"
#include "core/repo/facts_read.h"
#include "core/repo/fetch_outcome.h"
#include "core/repo/main_worktree.h"
#include "core/repo/manager.h"
#include "core/repo/paths.h"
#include "core/repo/refresh.h"
#include "core/repo/reload.h"
#include "core/repo/worktree_reads.h"

namespace vyn::ops {
namespace {

using repo::Repo;
using repo::RepoManager;
using repo::Slot;
using repo::Snapshot;

using ToPublish = std::optional<std::pair<Snapshot, std::uint64_t>>;

// What the body needs of the open repository: its running-op record in the slot, the started
// flag and the stop handle that stop_op finds.
class RepoHooks final : public BodyHooks {
 public:
  RepoHooks(RepoManager& manager, Repo& repo, std::uint64_t op_id)
      : manager_(manager), repo_(repo), op_id_(op_id) {}
  RepoHooks(const RepoHooks&) = delete;
  RepoHooks& operator=(const RepoHooks&) = delete;
  // A body that ends by an exception still leaves no stop handle behind.
  ~RepoHooks() override { not_stoppable(); }

  Result<void> publish_running(const std::string& title) override {
    // The update lock keeps this record from being overtaken by a refresh's publication.
    auto update = repo_.update_lock.lock_guard({});
    ToPublish to_publish;
    auto recorded = repo_.write_slot([&](Slot& slot) -> Result<void> {
      if (slot.closed) return fail(repo::unknown_repo(repo_.id));
      slot.op = repo::OpInfo{op_id_, title, repo::fetch::unix_ms(),
                             repo_.waiting_ops.load(std::memory_order_acquire)};
      // A status read from before the operation says nothing about the repository after it.
      slot.parked_status.reset();
      ++slot.seq;
      to_publish.emplace(slot.snapshot(repo_.identity(), repo_.is_loading().has_value()),
                         slot.seq);
      return {};
    });
    if (!recorded) return recorded;
    published_.store(true, std::memory_order_release);
    repo_.publish(*manager_.sink(), to_publish->first, to_publish->second);
    return {};
  }

  void started() override { started_.store(true, std::memory_order_release); }

  void stoppable(const std::shared_ptr<git::Stop>& stop) override {
    std::lock_guard lock(repo_.running_op_mutex);
    repo_.running_op.emplace(op_id_, stop);
  }

  void not_stoppable() override {
    std::lock_guard lock(repo_.running_op_mutex);
    if (repo_.running_op && repo_.running_op->first == op_id_) repo_.running_op.reset();
  }

  // Whether the repository must be re-read after the body: its steps began, or its record is
  // in the slot.
  bool touched() const {
    return started_.load(std::memory_order_acquire) || published_.load(std::memory_order_acquire);
  }

 private:
  RepoManager& manager_;
  Repo& repo_;
  const std::uint64_t op_id_;
  std::atomic<bool> started_{false};
  std::atomic<bool> published_{false};
};

// The active worktree vanished during the operation (it removed it, or someone else did): move
// to a worktree that is left, or say that none is.
void leave_gone_worktree(const std::shared_ptr<RepoManager>& manager,
                         const std::shared_ptr<Repo>& repo) {
  const std::string gone = repo->worktree();
  std::string target;
  if (auto list = git::worktrees::read(repo->runner, repo->root_path)) {
    for (const auto& entry : repo::listed_worktrees(*repo, std::move(*list))) {
      if (!entry.prunable && !entry.bare && repo::is_directory(entry.path) &&
          !repo::paths_equal(entry.path, gone)) {
        target = entry.path;
        break;
      }
    }
  }
  if (target.empty()) {
    manager->said_no_worktree(*repo, gone);
    return;
  }
  // The switch restarts the worktree watch itself.
  if (manager->switch_worktree(repo, target)) manager->said_gone(*repo, gone, target);
}

// Brings the repository up to date after the operation and takes its record out of the slot;
// the snapshot returned is the outcome's.
Result<Snapshot> refresh_after(const std::shared_ptr<RepoManager>& manager,
                               const std::shared_ptr<Repo>& repo, std::uint64_t op_id) {
  if (repo::active_is_gone(*repo, nullptr)) leave_gone_worktree(manager, repo);

  // Status passes numbered above this one began after the request below.
  const std::uint64_t asked = repo->status_epoch.load(std::memory_order_acquire);
  manager->request_status(repo);
  repo->status_watch.wait_until([](bool ended) { return ended; },
                                std::chrono::steady_clock::now() + kStatusWait, {});

  auto update = repo->update_lock.lock_guard({});
  // This re-read serves the refreshes that stood aside while the operation ran.
  repo->refresh_wanted.store(false, std::memory_order_release);
  const repo::TreeState status_part = repo->write_slot([&](Slot& slot) {
    std::optional<repo::ParkedStatus> parked = std::exchange(slot.parked_status, std::nullopt);
    if (parked && parked->pass > asked) return std::move(parked->tree);
    return repo::TreeState::of(slot.newest_facts());
  });
  auto facts = repo::reread_refs_and_stashes(*repo, *manager->sink(), status_part);
  if (facts) {
    auto snapshot =
        repo::reload_state(op_id, std::move(*facts), std::nullopt, *manager, repo, false, true);
    update->release();
    if (snapshot) repo::worktree_read(manager, repo, repo::GitDirChange{}, repo::kCountOnly);
    return snapshot;
  }

  // The state stays as it was; only the record goes, and a later status read may still tell.
  ToPublish to_publish;
  Result<Snapshot> snapshot = repo->write_slot([&](Slot& slot) -> Result<Snapshot> {
    if (slot.closed) return fail(repo::unknown_repo(repo->id));
    const bool cleared = slot.op && slot.op->id == op_id;
    if (cleared) slot.op.reset();
    auto [current, publish] =
        slot.emitted_or_current(repo->identity(), repo->is_loading().has_value(), cleared);
    to_publish = std::move(publish);
    return std::move(current);
  });
  if (to_publish) repo->publish(*manager->sink(), to_publish->first, to_publish->second);
  update->release();
  manager->request_status(repo);
  return snapshot;
}

// The snapshot of an operation that changed nothing: handed out, not published.
Snapshot untouched_snapshot(Repo& repo) {
  return repo.write_slot([&](Slot& slot) {
    ++slot.seq;
    Snapshot s = slot.snapshot(repo.identity(), repo.is_loading().has_value());
    return s;
  });
}

CoreError stopped_unexpectedly(std::string what) {
  return CoreError::make(ErrorCode::io, "The operation stopped unexpectedly.", std::move(what));
}

}  // namespace

Result<dto::OpOutcome> run_op_task(OpTaskInput input) {
  const std::shared_ptr<RepoManager>& manager = input.manager;
  const std::shared_ptr<Repo>& repo = input.repo;

  // Counted as waiting until it holds the queue; the count must not stay raised on any way out,
  // or the repository would look busy for ever.
  struct Waiting {
    Repo& repo;
    bool counted = true;
    explicit Waiting(Repo& r) : repo(r) { repo.waiting_ops.fetch_add(1, std::memory_order_acq_rel); }
    void done() {
      if (std::exchange(counted, false)) repo.waiting_ops.fetch_sub(1, std::memory_order_acq_rel);
    }
    ~Waiting() { done(); }
  } waiting(*repo);
  repo::publish_waiting_ops(*manager, *repo);
  // Once this operation stands in the queue, the client's next one may queue behind it.
  auto queue = repo->op_queue.lock_guard({}, [&input] { input.ticket.finish(); });
  waiting.done();
  const std::uint64_t op_id = manager->next_op_id();

  // A scheduled fetch still running is stopped, and let go of, before the operation runs beside it.
  repo::cancel_fetch_and_wait(*repo);
  if (repo->read_slot([](const Slot& slot) { return slot.closed; })) {
    return fail(repo::unknown_repo(repo->id));
  }

  const bool is_continue = std::holds_alternative<dto::OpRequest::Continue>(input.request.body);
  RepoHooks hooks(*manager, *repo, op_id);
  std::optional<OpResult> body;
  std::string failure;
  try {
    OpContext ctx = make_context(
        ContextInit{repo->runner, op_id, repo->root_path, repo->worktree(),
                    repo::canonical(repo->common_dir), manager->sink(), repo->id, repo},
        input.request);
    // Removing the active worktree hands the repository to the main one first: a real switch,
    // published and remembered, not only the path the steps work in.
    ctx.activate_main = [manager, repo]() -> Result<void> {
      const std::string main_folder = repo::path_string(repo->root_path);
      if (auto switched = manager->switch_worktree(repo, main_folder); !switched) return switched;
      manager->remember_active(*repo, main_folder);
      return {};
    };
    body = run_body(ctx, input.request, input.confirmed, std::move(input.prepared), hooks);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  hooks.not_stoppable();

  const bool refused_continue =
      is_continue && body && std::holds_alternative<Refused>(body->end);
  Result<Snapshot> snapshot = fail(repo::unknown_repo(repo->id));
  if (hooks.touched() || refused_continue) {
    snapshot = refresh_after(manager, repo, op_id);
  } else {
    snapshot = untouched_snapshot(*repo);
  }

  if (!body) return fail(stopped_unexpectedly(std::move(failure)));
  if (auto* error = std::get_if<CoreError>(&body->end)) return fail(std::move(*error));
  if (!snapshot) return fail(std::move(snapshot.error()));

  std::optional<std::pair<std::uint64_t, std::uint64_t>> writes;
  if (const auto& log = repo->runner.log()) writes = log->op_writes(op_id);
  return assemble_outcome(op_id, body->title.value_or(std::string()), std::move(body->end),
                          writes, std::move(*snapshot));
}

Result<bool> stop_op(const RepoManager& manager, std::uint32_t repo_id, std::uint64_t op_id) {
  auto repo = manager.get(repo_id);
  if (!repo) return fail(std::move(repo.error()));
  std::shared_ptr<git::Stop> stop;
  {
    std::lock_guard lock((*repo)->running_op_mutex);
    const auto& running = (*repo)->running_op;
    if (running && running->first == op_id) stop = running->second;
  }
  if (!stop) return false;
  stop->signal();
  return true;
}

void release_number(const RepoManager& manager, std::uint32_t repo_id,
                    std::string_view client_id, std::uint64_t n) {
  auto repo = manager.get(repo_id);
  if (!repo) return;
  (*repo)->client_orders.of(client_id)->finish(n);
}

}  // namespace vyn::ops

// One open repository: its identity and runner, the locks that order work on it, its history
// load, held errors and the published state (Slot) behind a reader-writer lock.
// Shared by the registry and every task working on it. Lock order: update_lock, then the slot
// lock; every other mutex here is short and never held across a wait or an emit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "core/error.h"
#include "core/event_sink.h"
#include "core/git/in_progress.h"
#include "core/git/runner.h"
#include "core/git/stop.h"
#include "core/ops/order.h"
#include "core/repo/held_errors.h"
#include "core/repo/slot.h"
#include "core/rt/fifo_mutex.h"
#include "core/rt/rw_lock.h"
#include "core/rt/task.h"
#include "core/rt/watch.h"
#include "core/repo/watch_hold.h"
#include "core/watcher/repo_watcher.h"
#include "core/watcher/tree_watcher.h"

namespace vyn::repo {

struct RepoInit {
  std::uint32_t id = 0;
  std::filesystem::path root_path;  // the main worktree
  std::string common_dir;
  bool main_is_bare = false;
  // The folder git lists as the main worktree when that is not where its files are.
  std::string main_listed_as = {};
  git::GitRunner runner;
  std::string active_worktree;
  bool adopted = false;
  RepoState state;
};

class Repo {
 public:
  explicit Repo(RepoInit init);

  // ---- identity: never changes after the open ----
  const std::uint32_t id;
  const std::string name;
  const std::string root;
  const std::filesystem::path root_path;
  const std::string common_dir;
  const bool main_is_bare;
  // The folder git lists as the main worktree when that is not root_path (the git folder of a
  // submodule or of a separate git folder); empty otherwise. See main_worktree.h.
  const std::string main_listed_as;
  const git::GitRunner runner;

  RepoIdentity identity() const { return {id, name, root}; }
  std::string worktree() const;
  void set_worktree(std::string path);

  // ---- the published state ----
  template <class F>
  auto read_slot(F&& f) const {
    std::shared_lock lock(slot_lock_);
    return f(static_cast<const Slot&>(slot_));
  }
  template <class F>
  auto write_slot(F&& f) {
    std::unique_lock lock(slot_lock_);
    return f(slot_);
  }
  // A snapshot for a reply (does not advance seq).
  Snapshot locked_snapshot() const;

  // Emits "repo-changed" once per seq, in increasing seq order; older snapshots are dropped.
  // Returns why the client has neither this snapshot nor a newer one (a newer one, which
  // carries this one's state, failed to go out; or this one cannot be written), nothing when
  // it has one. Throws what the sink throws.
  std::optional<std::string> publish(EventSink& sink, const Snapshot& snapshot,
                                     std::uint64_t seq);
  void report_error(EventSink& sink, ErrorKind kind, nlohmann::json payload);
  void clear_held_error(ErrorKind kind);
  void adopt(EventSink& sink);
  // Reports a failed stash read once until a read succeeds again.
  void stashes_read(EventSink& sink, const Result<void>& outcome);

  // ---- the history load ----
  std::optional<std::uint64_t> is_loading() const { return load_id.get(); }
  rt::Watch<std::optional<std::uint64_t>> load_id;
  std::atomic<std::uint64_t> abandoned_load{0};
  std::mutex loader_mutex;
  rt::Task loader;  // guarded by loader_mutex

  // ---- ordering of operations and fetches ----
  rt::FifoMutex op_queue;
  std::atomic<std::uint32_t> waiting_ops{0};
  rt::FifoMutex update_lock;
  std::atomic<bool> refresh_wanted{false};
  std::atomic<bool> fetch_deferred{false};
  // A user fetch has published its result and holds the queue only for its closing refresh; a
  // close waits for that instead of taking the repository for busy.
  std::atomic<bool> fetch_refreshing{false};
  // The queue is held for a worktree switch (see switch_queue).
  std::atomic<bool> switch_holds_queue{false};

  // ---- kept for the operations ----
  std::mutex incoming_mutex;
  std::optional<git::progress::IncomingName> incoming;
  std::mutex running_op_mutex;
  std::optional<std::pair<std::uint64_t, std::shared_ptr<git::Stop>>> running_op;

  // ---- operations: client order ----
  // The order in which each page's operation requests take their turn on this repository.
  ops::ClientOrders client_orders;

  // ---- background status reads ----
  struct StatusRequest {
    bool running = false;  // a status task exists
    bool again = false;    // a request arrived while it ran
  };
  std::mutex status_request_mutex;
  StatusRequest status_request;  // guarded by status_request_mutex
  // False while a status task runs, true once it has ended.
  rt::Watch<bool> status_watch{false};
  // A status failure has been reported and no status read has succeeded since.
  std::atomic<bool> status_failed{false};
  // Advanced by every status pass as it starts and whenever the active worktree changes; a
  // pass applies its result only while the number is still its own.
  std::atomic<std::uint64_t> status_epoch{0};

  // ---- worktree reads ----
  // Worktree path -> the mode queued behind its running read, or kReadRunning when nothing is
  // queued. A path is here exactly while a read task for it exists.
  std::mutex worktree_reads_mutex;
  std::map<std::string, std::uint8_t> worktree_reads;  // guarded by worktree_reads_mutex

  // ---- the active worktree ----
  // The "no other working tree" message has been given; it is given once per open.
  std::atomic<bool> no_worktree_reported{false};

  std::atomic<std::uint64_t> tree_watch_generation{0};
  // The active worktree's watch could not start or misses folders: its changes are read when
  // the window gains focus instead, as the failure's message promises.
  std::atomic<bool> tree_unwatched{false};

  // ---- live updates and the background fetch ----
  // Set by the first watcher failure reported for the repository, so that it is told once;
  // shared with both watchers.
  const std::shared_ptr<std::atomic<bool>> live_updates_reported =
      std::make_shared<std::atomic<bool>>(false);
  WatchHold<watcher::RepoWatcher> repo_watcher;
  WatchHold<watcher::TreeWatcher> tree_watcher;
  // Held by a scheduled fetch for its whole run; cancel_fetch_and_wait waits for it.
  rt::FifoMutex fetch_lock;
  std::mutex fetch_cancel_mutex;
  std::shared_ptr<git::Stop> fetch_cancel;  // guarded by fetch_cancel_mutex
  // When the repository last fell due or last started a fetch.
  std::mutex fetch_clock_mutex;
  std::chrono::steady_clock::time_point fetch_clock =
      std::chrono::steady_clock::now();  // guarded by fetch_clock_mutex

 private:
  mutable std::mutex worktree_mutex_;
  std::string active_worktree_;

  mutable rt::RwLock slot_lock_;
  Slot slot_;

  std::mutex published_mutex_;
  std::uint64_t published_seq_ = 0;
  std::optional<std::string> unsent_;  // why the snapshot of published_seq_ did not go out
  HeldErrors held_;
  std::atomic<bool> stashes_reported_{false};
};

// The repository's display name: the last component of its main worktree path, or the whole
// path when that has no plain last name.
std::string repo_name(const std::filesystem::path& main_worktree);

}  // namespace vyn::repo

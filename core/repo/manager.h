// The registry of open repositories and the owner of their shared background machinery. One per
// process, shared; every method is safe from any thread (short mutexes, never held across git
// runs or emits).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/event_sink.h"
#include "core/git/runner.h"
#include "core/repo/git_dir_change.h"
#include "core/repo/repo.h"
#include "core/repo/worktree_memory.h"
#include "core/rt/notify.h"
#include "core/rt/task.h"
#include "core/watcher/repo_watcher.h"
#include "core/watcher/tree_watcher.h"

namespace vyn::repo {

struct Opened {
  Snapshot snapshot;
  // The opened folder's worktree when it should have become the active one but could not,
  // because an operation held or waited for the repository.
  std::optional<std::string> opened_worktree;

  // The snapshot's keys plus openedWorktree.
  nlohmann::json serialize() const;
};

// Where an opened folder's repository lives.
struct FolderFacts {
  std::filesystem::path toplevel;
  std::filesystem::path common_dir;
  bool is_main = false;
};

// The time limits of background work. Tests shorten them; nothing else changes with them.
struct ManagerLimits {
  // One status read, and each git command of a worktree read.
  std::chrono::milliseconds read{60000};
  // How long a worktree switch waits for the new worktree's status before it publishes.
  std::chrono::milliseconds switch_status_wait{2000};
  // A focus gain asks for a worktree's full read at most once in this time.
  std::chrono::milliseconds focus_reread{30000};
  // A fetch the user asked for is cut after this long without output; a scheduled one after
  // this long in all.
  std::chrono::milliseconds fetch_idle{120000};
  // A fetch the user asked for is cut after this long in all.
  std::chrono::milliseconds fetch_total{7200000};
};

// How the open repositories follow the disk. Tests and benchmarks change the timings.
struct LiveUpdateOptions {
  // Off: no watcher is started (the repositories follow the disk only when asked to).
  bool watch = true;
  watcher::RepoWatchOptions repo;
  watcher::TreeWatchOptions tree;
};

class RepoManager : public std::enable_shared_from_this<RepoManager> {
 public:
  // The time limits of background git work.
  static constexpr std::chrono::milliseconds kFetchIdleLimit{120000};
  static constexpr std::chrono::milliseconds kFetchTotalLimit{7200000};
  static constexpr std::chrono::milliseconds kReadLimit{60000};
  static constexpr std::chrono::milliseconds kSearchLimit{30000};
  // How long a close waits for a finished user fetch's closing refresh, which holds the queue
  // for a few git reads, before it gives up and says a fetch is running.
  static constexpr std::chrono::milliseconds kCloseWaitsForFetchRefresh{10000};
  // Worktree reads waiting on git at once, over all repositories: each walks history or the
  // working tree, and a repository with dozens of worktrees must not start dozens of gits.
  static constexpr std::ptrdiff_t kReadPermits = 4;

  static std::shared_ptr<RepoManager> create(git::GitRunner runner,
                                             std::shared_ptr<EventSink> sink);
  RepoManager(git::GitRunner runner, std::shared_ptr<EventSink> sink);

  Result<std::shared_ptr<Repo>> get(std::uint32_t id) const;
  Result<void> check_open(std::uint32_t id) const;
  std::shared_ptr<Repo> find_open(const std::filesystem::path& common_dir) const;
  std::optional<std::string> login_path() const { return runner_.login_path(); }
  std::weak_ptr<RepoManager> refresher() { return weak_from_this(); }
  void set_memory(std::shared_ptr<WorktreeMemory> memory);

  // Opens the repository that holds `path`. `adopt`: a tab exists for it, so its held errors go
  // out now. `exact`: the folder's own worktree becomes the active one.
  Result<Opened> open(const std::string& path, bool adopt, bool exact);
  // Refused while an operation holds or waits for the repository's queue.
  Result<void> close(std::uint32_t id);

  // A page of rows of the current model, refused when `generation` is not current.
  Result<RowsPage> rows(std::uint32_t id, std::uint64_t generation, std::uint32_t start,
                        std::uint32_t count) const;

  const git::GitRunner& runner() const { return runner_; }
  const std::shared_ptr<EventSink>& sink() const { return sink_; }
  std::uint64_t next_op_id() { return op_counter_.fetch_add(1) + 1; }

  // Records `worktree` as the repository's active one through the worktree memory, off the
  // caller's thread; a later choice always wins over an earlier one.
  void remember_active(const Repo& repo, const std::string& worktree);

  ManagerLimits limits() const;
  void set_limits(ManagerLimits limits);

  // ---- background work (each returns at once) ----
  // A refresh of the repository on a task of its own; its outcome is dropped.
  void spawn_refresh(std::uint32_t id);
  // A status read of the active worktree; requests made while one runs fold into one more pass.
  void request_status(const std::shared_ptr<Repo>& repo);
  // A read of one worktree (mode 0 counts unpushed commits, 1 also reads its status); requests
  // made while one runs for the path fold into one more pass of the strongest mode.
  void request_worktree_read(const std::shared_ptr<Repo>& repo, const std::string& path,
                             std::uint8_t mode);
  // The worktree paths a change in the common git directory names.
  std::vector<std::string> named_worktrees(const Repo& repo, const GitDirChange& change) const;

  // Makes `folder` the active worktree for an operation that holds the repository's queue (and
  // not update_lock, which the switch takes): the switch of activate_worktree without the idle
  // test, publishing its snapshot.
  Result<void> switch_worktree(const std::shared_ptr<Repo>& repo, const std::string& folder);

  // The texts given when the active worktree has vanished (held error kind 2).
  void said_gone(Repo& repo, const std::string& gone, const std::string& target);
  void said_no_worktree(Repo& repo, const std::string& gone);

  // Started by the open: the fetch schedule task (spawned once, woken by every call) and the
  // working-tree watch, which every worktree switch moves to the new active worktree.
  void start_schedule(const std::shared_ptr<Repo>& repo);
  void start_tree_watch(const std::shared_ptr<Repo>& repo);
  // Starts again a watcher whose folder was deleted (or moved away) and made again, which took
  // its watch along; a failed start is reported once, as at the open. For the refresh, which
  // has just found the repository readable.
  void revive_watchers(const std::shared_ptr<Repo>& repo);

  // Runs `body` on a thread of its own, counted until it ends (see wait_idle). An exception
  // escaping it ends it quietly. False when no thread could be started: `body` never runs.
  bool spawn_background(std::move_only_function<void()> body);
  // Waits until no background work spawned here runs; false when `limit` passes first. For
  // tests and benchmarks, which must not leave work running in folders they delete.
  bool wait_idle(std::chrono::milliseconds limit);

  // Bounds the worktree reads of every repository (kReadPermits).
  std::counting_semaphore<> read_permits{kReadPermits};

  // ---- live updates, the fetch schedule and the window focus ----
  // The schedule task ends with the manager.
  ~RepoManager();
  RepoManager(const RepoManager&) = delete;
  RepoManager& operator=(const RepoManager&) = delete;

  LiveUpdateOptions live_updates() const;
  // Applies to the watchers started from now on.
  void set_live_updates(LiveUpdateOptions options);
  // Whole seconds between the background fetches of one repository; 0 turns them off.
  void set_fetch_interval(std::uint32_t secs);
  // Records the window's focus; a gain also re-reads every repository's worktrees.
  void set_window_focused(bool focused);
  // Starts the scheduled fetch of every repository due now; returns when the next one falls
  // due, or none when none will without a further change. Run by the schedule task.
  std::optional<std::chrono::steady_clock::time_point> start_due_fetches();
  // Wakes the schedule task (after a close, a changed interval or focus).
  void wake_schedule() { wake_->notify(); }
  // Called on the thread of every git fetch run just before git starts; an exception from it
  // fails the run abnormally. For tests of how a fetch recovers from such a failure.
  void set_fetch_probe(std::function<void()> probe);
  std::function<void()> fetch_probe() const;

 private:
  // `from_git_dir`: a repository's git folder stands for the working tree it belongs to.
  Result<FolderFacts> locate(const std::string& path, bool from_git_dir = true) const;
  Result<Opened> open_new(const FolderFacts& folder, bool adopt, bool exact);
  Result<Opened> finish_open(const std::shared_ptr<Repo>& repo, const FolderFacts& folder,
                             bool adopt, bool exact);
  std::shared_ptr<WorktreeMemory> memory() const;
  // Once the first history load has ended, the worktrees are read.
  void start_worktree_reader(const std::shared_ptr<Repo>& repo);

  const git::GitRunner runner_;
  const std::shared_ptr<EventSink> sink_;

  mutable std::mutex repos_mutex_;
  std::map<std::uint32_t, std::shared_ptr<Repo>> repos_;

  // Opens in progress, by common git directory; a second open of one repository waits.
  std::mutex opening_mutex_;
  std::condition_variable opening_cv_;
  std::set<std::string> opening_;

  mutable std::mutex memory_mutex_;
  std::shared_ptr<WorktreeMemory> memory_;

  mutable std::mutex limits_mutex_;
  ManagerLimits limits_;

  std::mutex background_mutex_;
  std::condition_variable background_cv_;
  std::size_t background_running_ = 0;

  std::atomic<std::uint32_t> next_id_{1};

  // ---- live updates, the fetch schedule and the window focus ----
  // Starts the git-directory watch of a repository being opened; its failure is reported once
  // the repository is registered.
  Result<std::unique_ptr<watcher::RepoWatcher>> start_repo_watch(
      const std::string& common_dir, std::uint32_t id,
      const std::shared_ptr<std::atomic<bool>>& reported);
  struct Schedule {
    std::chrono::steady_clock::time_point focus_changed = std::chrono::steady_clock::now();
    bool focused = true;
    std::chrono::seconds interval{0};
  };
  mutable std::mutex schedule_mutex_;
  Schedule schedule_;  // guarded by schedule_mutex_
  const std::shared_ptr<rt::Notify> wake_ = std::make_shared<rt::Notify>();
  std::mutex scheduler_mutex_;
  rt::Task scheduler_;  // guarded by scheduler_mutex_
  mutable std::mutex live_mutex_;
  LiveUpdateOptions live_;                 // guarded by live_mutex_
  std::function<void()> fetch_probe_;      // guarded by live_mutex_
  std::atomic<std::uint64_t> op_counter_{0};

  // Orders the writes of remembered worktrees: a late older write never replaces a newer one.
  // Shared with the pool jobs that write, which may outlive the manager.
  struct RememberOrder {
    std::mutex mutex;
    std::map<std::string, std::uint64_t> order;  // by main worktree path
  };
  std::atomic<std::uint64_t> remember_counter_{0};
  std::shared_ptr<RememberOrder> remembered_ = std::make_shared<RememberOrder>();
};

}  // namespace vyn::repo

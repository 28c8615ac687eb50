#include "core/repo/live_updates.h"

#include "core/repo/manager.h"
#include "core/repo/paths.h"
#include "core/repo/worktree_reads.h"
#include "core/watcher/failure.h"

namespace vyn::repo {
namespace {

thread_local bool listener_call = false;

}  // namespace

bool in_listener_call() { return listener_call; }

ListenerCall::ListenerCall() : outer_(std::exchange(listener_call, true)) {}
ListenerCall::~ListenerCall() { listener_call = outer_; }

void ManagerListener::refresh_wanted() {
  ListenerCall call;
  if (auto manager = manager_.lock()) manager->spawn_refresh(id_);
}

void ManagerListener::worktree_reads_wanted(const watcher::GitDirChange& change) {
  ListenerCall call;
  auto manager = manager_.lock();
  if (!manager) return;
  auto repo = manager->get(id_);
  if (!repo) return;  // closed meanwhile
  spawn_worktree_reread(manager, *repo, change, kCountOnly);
}

void ManagerListener::status_wanted() {
  ListenerCall call;
  auto manager = manager_.lock();
  if (!manager) return;
  auto repo = manager->get(id_);
  if (!repo) return;
  manager->request_status(*repo);
}

void ManagerListener::live_updates_failed(const CoreError& shown) {
  ListenerCall call;
  auto manager = manager_.lock();
  if (!manager) return;
  auto repo = manager->get(id_);
  if (!repo) return;
  (*repo)->report_error(*manager->sink(), ErrorKind::live_updates, error_payload(id_, shown));
}

void ManagerListener::tree_watch_failed(const CoreError& shown) {
  ListenerCall call;
  auto manager = manager_.lock();
  if (!manager) return;
  auto repo = manager->get(id_);
  if (!repo) return;
  (*repo)->tree_unwatched.store(true);
  (*repo)->report_error(*manager->sink(), ErrorKind::worktree, error_payload(id_, shown));
}

// ---- the manager's side ----

RepoManager::~RepoManager() {
  rt::Task scheduler;
  {
    std::lock_guard lock(scheduler_mutex_);
    scheduler = std::move(scheduler_);
  }
  scheduler.abort();
}

LiveUpdateOptions RepoManager::live_updates() const {
  std::lock_guard lock(live_mutex_);
  return live_;
}

void RepoManager::set_live_updates(LiveUpdateOptions options) {
  std::lock_guard lock(live_mutex_);
  live_ = std::move(options);
}

void RepoManager::set_fetch_probe(std::function<void()> probe) {
  std::lock_guard lock(live_mutex_);
  fetch_probe_ = std::move(probe);
}

std::function<void()> RepoManager::fetch_probe() const {
  std::lock_guard lock(live_mutex_);
  return fetch_probe_;
}

Result<std::unique_ptr<watcher::RepoWatcher>> RepoManager::start_repo_watch(
    const std::string& common_dir, std::uint32_t id,
    const std::shared_ptr<std::atomic<bool>>& reported) {
  const LiveUpdateOptions options = live_updates();
  if (!options.watch) return std::unique_ptr<watcher::RepoWatcher>();
  auto listener = std::make_shared<ManagerListener>(weak_from_this(), id);
  return watcher::RepoWatcher::start(common_dir, std::move(listener), reported, options.repo);
}

void RepoManager::start_tree_watch(const std::shared_ptr<Repo>& repo) {
  const std::uint64_t generation = repo->tree_watch_generation.fetch_add(1) + 1;
  repo->tree_watcher.drop();
  const LiveUpdateOptions options = live_updates();
  if (!options.watch) return;
  std::weak_ptr<RepoManager> weak = weak_from_this();
  // The ignore listing and the walk of the tree take a while: the caller does not wait.
  spawn_background([weak, repo, generation, options] {
    if (repo->tree_watch_generation.load() != generation) return;
    auto place = repo->read_slot([&](const Slot& slot) -> std::optional<std::string> {
      if (slot.closed) return std::nullopt;
      return repo->worktree();
    });
    if (!place) return;
    auto listener = std::make_shared<ManagerListener>(weak, repo->id);
    auto started = watcher::TreeWatcher::start(*place, repo->runner, listener,
                                               repo->live_updates_reported, options.tree);
    // A newer start and a close both advance the generation before they drop what is held.
    auto current = [&] { return repo->tree_watch_generation.load() == generation; };
    if (started) {
      repo->tree_watcher.replace_if(
          [&] {
            if (!current()) return false;
            repo->tree_unwatched.store(false);
            return true;
          },
          std::move(*started));
      return;
    }
    if (!current()) return;
    if (!is_directory(*place)) {
      // The folder went (deleted, or moved by `git worktree move`) while the watch began: that
      // is no watch failure. The refresh finds the worktree gone and moves the watch on; no
      // event of the folder's own may tell it, since nothing watched it yet.
      if (auto manager = weak.lock()) manager->spawn_refresh(repo->id);
      return;
    }
    repo->tree_unwatched.store(true);
    if (weak.expired()) return;
    watcher::report_tree_watch_unavailable(*repo->live_updates_reported, *listener,
                                           started.error());
  });
}

void RepoManager::revive_watchers(const std::shared_ptr<Repo>& repo) {
  if (!live_updates().watch) return;
  const bool git_dir_unwatched = repo->repo_watcher.with(
      [](watcher::RepoWatcher* w) { return w == nullptr || !w->watching_root(); });
  if (git_dir_unwatched) {
    auto started = start_repo_watch(repo->common_dir, repo->id, repo->live_updates_reported);
    const bool closed = repo->read_slot([](const Slot& slot) { return slot.closed; });
    if (closed) return;  // the close has dropped the watchers; nothing may come back
    if (started) {
      repo->repo_watcher.replace(std::move(*started));
      // What changed after the refresh's reads and before the new watch began (a commit made
      // right after a clone or an init) shows in no event of it: one more refresh reads it.
      spawn_refresh(repo->id);
    } else {
      repo->repo_watcher.drop();
      ManagerListener listener(weak_from_this(), repo->id);
      watcher::report_live_updates_unavailable(*repo->live_updates_reported, listener,
                                               started.error());
    }
  }
  // Only a watcher that lost its folder: a start under way holds nothing yet, and one that
  // failed (the watch limit, mostly) would fail again after a walk of the whole tree.
  const bool tree_unwatched = repo->tree_watcher.with(
      [](watcher::TreeWatcher* w) { return w != nullptr && !w->watching_root(); });
  if (tree_unwatched) start_tree_watch(repo);
}

}  // namespace vyn::repo

#include "core/repo/manager.h"

#include <malloc.h>
#include <sys/stat.h>

#include <mutex>

#include "core/git/rev_parse.h"
#include "core/ops/commit_index.h"
#include "core/repo/errors.h"
#include "core/repo/git_dir_folder.h"
#include "core/repo/facts_read.h"
#include "core/repo/live_updates.h"
#include "core/repo/loader.h"
#include "core/repo/main_worktree.h"
#include "core/repo/paths.h"
#include "core/repo/refresh.h"
#include "core/repo/status_reads.h"
#include "core/repo/time_limit.h"
#include "core/repo/worktree_reads.h"
#include "core/repo/worktree_switch.h"
#include "core/rt/blocking_pool.h"
#include "core/rt/thread_pool.h"
#include "core/text.h"
#include "core/watcher/failure.h"
#include "core/utf8.h"

namespace vyn::repo {
namespace fs = std::filesystem;

namespace {

// Blocks this large or larger are mapped on their own: a model's arrays, not its many small
// pieces, whose own pages would cost a system call each.
constexpr int kMappedBlockBytes = 1 << 20;

// Removes the open's entry from the map whatever way the open ends, waking the opens that wait.
class OpeningGuard {
 public:
  OpeningGuard(std::mutex& mutex, std::condition_variable& cv, std::set<std::string>& set,
               std::string key)
      : mutex_(mutex), cv_(cv), set_(set), key_(std::move(key)) {}
  ~OpeningGuard() {
    {
      std::lock_guard lock(mutex_);
      set_.erase(key_);
    }
    cv_.notify_all();
  }
  OpeningGuard(const OpeningGuard&) = delete;
  OpeningGuard& operator=(const OpeningGuard&) = delete;

 private:
  std::mutex& mutex_;
  std::condition_variable& cv_;
  std::set<std::string>& set_;
  std::string key_;
};

}  // namespace

nlohmann::json Opened::serialize() const {
  nlohmann::json out = nlohmann::json::object();
  snapshot.serialize_fields(out);
  out["openedWorktree"] = opened_worktree ? nlohmann::json(*opened_worktree) : nlohmann::json();
  return out;
}

std::shared_ptr<RepoManager> RepoManager::create(git::GitRunner runner,
                                                 std::shared_ptr<EventSink> sink) {
  // A history model's large arrays (megabytes each) get pages of their own, which freeing hands
  // back whole. Left to itself, malloc raises the size it maps blocks from to that of the
  // largest block freed so far, and later models' arrays come from the threads' arenas, where
  // what a dropped model leaves behind is kept.
  static std::once_flag mapped_blocks;
  std::call_once(mapped_blocks, [] { ::mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes); });
  return std::make_shared<RepoManager>(std::move(runner), std::move(sink));
}

RepoManager::RepoManager(git::GitRunner runner, std::shared_ptr<EventSink> sink)
    : runner_(std::move(runner)), sink_(std::move(sink)) {}

Result<std::shared_ptr<Repo>> RepoManager::get(std::uint32_t id) const {
  std::lock_guard lock(repos_mutex_);
  auto it = repos_.find(id);
  if (it == repos_.end()) return fail(unknown_repo(id));
  return it->second;
}

Result<void> RepoManager::check_open(std::uint32_t id) const {
  auto repo = get(id);
  if (!repo) return fail(repo.error());
  return {};
}

std::shared_ptr<Repo> RepoManager::find_open(const fs::path& common_dir) const {
  std::lock_guard lock(repos_mutex_);
  for (const auto& [id, repo] : repos_) {
    if (paths_equal(repo->common_dir, common_dir)) return repo;
  }
  return nullptr;
}

void RepoManager::set_memory(std::shared_ptr<WorktreeMemory> memory) {
  std::lock_guard lock(memory_mutex_);
  memory_ = std::move(memory);
}

std::shared_ptr<WorktreeMemory> RepoManager::memory() const {
  std::lock_guard lock(memory_mutex_);
  return memory_;
}

Result<FolderFacts> RepoManager::locate(const std::string& path, bool from_git_dir) const {
  struct stat st;
  // A NUL ends the text the system sees: the check would look at another folder.
  if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0) {
    return fail(ErrorCode::path_missing, "Folder not found: " + path);
  }
  if (!S_ISDIR(st.st_mode)) return fail(not_a_repo());

  const fs::path folder(path);
  // Each value is read whole, so a line feed in a folder's name cannot shift the others.
  auto answer = git::rev_parse::ask(
      runner_, folder, {{"--show-toplevel"}, {"--git-common-dir"}, {"--is-bare-repository"},
                        {"--git-dir"}});
  if (!answer) return fail(answer.error());
  const auto* asked = &answer->output;
  if (asked->code == 0) {
    if (!answer->values) {
      CoreError error = not_a_repo();
      error.detail = asked->text();
      return fail(std::move(error));
    }
    const auto& values = *answer->values;
    if (text::trim(values[2]) == "true") return fail(bare_repo());
    FolderFacts facts;
    facts.toplevel = repo::canonical(fs::path(values[0]));
    facts.common_dir = repo::canonical(folder / values[1]);
    facts.is_main = paths_equal(repo::canonical(folder / values[3]), facts.common_dir);
    return facts;
  }
  if (asked->err.find("dubious ownership") != std::string::npos) {
    CoreError error = not_owned();
    error.detail = asked->err;
    return fail(std::move(error));
  }
  auto bare = runner_.run(folder, {"rev-parse", "--is-bare-repository"}, false);
  if (!bare) return fail(bare.error());
  if (bare->code == 0 && text::trim(bare->text()) == "true") return fail(bare_repo());
  if (from_git_dir) {
    auto tree = git_dir_tree(runner_, folder);
    if (!tree) return fail(tree.error());
    if (*tree) {
      auto there = locate(path_string((*tree)->tree), false);
      if (there && paths_equal(there->common_dir, (*tree)->common_dir)) return there;
    }
  }
  CoreError error = not_a_repo();
  error.detail = asked->err;
  return fail(std::move(error));
}

Result<Opened> RepoManager::open(const std::string& path, bool adopt, bool exact) {
  auto located = locate(path);
  if (!located) return fail(located.error());
  const FolderFacts& folder = *located;
  const std::string key = path_string(folder.common_dir);

  for (;;) {
    if (auto repo = find_open(folder.common_dir)) return finish_open(repo, folder, adopt, exact);
    std::unique_lock lock(opening_mutex_);
    if (opening_.contains(key)) {
      // Another open of this repository is under way: wait for it, then look again.
      opening_cv_.wait(lock, [&] { return !opening_.contains(key); });
      continue;
    }
    opening_.insert(key);
    break;
  }
  OpeningGuard guard(opening_mutex_, opening_cv_, opening_, key);
  return open_new(folder, adopt, exact);
}

Result<Opened> RepoManager::open_new(const FolderFacts& folder, bool adopt, bool exact) {
  // A commit of a process that died leaves its index lock and scratch folder; git's own locks
  // and what live processes work on stay.
  ops::commit::remove_left_behind(folder.common_dir);
  // The active worktree: a remembered one when it is still a listed, live worktree of this
  // repository; otherwise the folder's own.
  std::optional<FactsRead> read;
  std::string active = path_string(folder.toplevel);
  if (folder.is_main && !exact) {
    if (auto mem = memory()) {
      if (auto remembered = mem->remembered(path_string(folder.toplevel))) {
        const fs::path candidate = canonical(*remembered);
        if (!paths_equal(candidate, folder.toplevel)) {
          auto there = read_repo_refs(runner_, candidate);
          if (there) {
            const auto& read_there = there->facts.worktrees;
            const auto trees = with_main_worktree(
                read_there, find_main_worktree(runner_, read_there, folder.toplevel,
                                               folder.common_dir, /*opened_main=*/true));
            bool listed = false;
            for (const auto& entry : trees) {
              if (!entry.prunable && paths_equal(entry.path, candidate)) listed = true;
            }
            if (listed && !trees.empty() && paths_equal(trees.front().path, folder.toplevel)) {
              read = std::move(*there);
              active = path_string(candidate);
            }
          }
        }
      }
    }
  }
  if (!read) {
    auto here = read_repo_refs(runner_, folder.toplevel);
    if (!here) return fail(here.error());
    read = std::move(*here);
  }

  const MainWorktree main = find_main_worktree(runner_, read->facts.worktrees, folder.toplevel,
                                               folder.common_dir, folder.is_main);
  read->facts.worktrees = with_main_worktree(std::move(read->facts.worktrees), main);
  const std::uint32_t id = next_id_.fetch_add(1);

  Result<void> stash_outcome = read->stashes;
  auto repo = std::make_shared<Repo>(RepoInit{
      .id = id,
      .root_path = main.path,
      .common_dir = path_string(folder.common_dir),
      .main_is_bare = main.bare,
      .main_listed_as = main.listed_as,
      .runner = runner_,
      .active_worktree = active,
      .adopted = adopt,
      .state = RepoState(std::move(read->facts), ViewOptions{}, 1),
  });
  repo->stashes_read(*sink_, stash_outcome);
  // Events before the registration below find no repository under the id and are dropped;
  // the open's own reads see what they describe.
  auto repo_watch = start_repo_watch(repo->common_dir, id, repo->live_updates_reported);

  std::shared_ptr<Repo> raced;
  Snapshot snapshot = repo->write_slot([&](Slot& slot) {
    {
      std::lock_guard lock(repos_mutex_);
      for (const auto& [other_id, other] : repos_) {
        if (paths_equal(other->common_dir, folder.common_dir)) raced = other;
      }
      if (!raced) repos_.emplace(id, repo);
    }
    if (raced) return Snapshot{};
    if (slot.state.has_tips()) loader::start_load(repo, slot, sink_);
    return slot.snapshot(repo->identity(), repo->is_loading().has_value());
  });
  if (raced) return finish_open(raced, folder, adopt, exact);

  if (repo_watch) {
    repo->repo_watcher.replace(std::move(*repo_watch));
  } else {
    ManagerListener listener(weak_from_this(), id);
    watcher::report_live_updates_unavailable(*repo->live_updates_reported, listener,
                                             repo_watch.error());
  }
  start_schedule(repo);
  request_status(repo);
  start_tree_watch(repo);
  start_worktree_reader(repo);
  if (!folder.is_main || exact) remember_active(*repo, active);
  return Opened{std::move(snapshot), std::nullopt};
}

Result<Opened> RepoManager::finish_open(const std::shared_ptr<Repo>& repo,
                                        const FolderFacts& folder, bool adopt, bool exact) {
  if (adopt) repo->adopt(*sink_);
  if ((!folder.is_main || exact) && !paths_equal(repo->worktree(), folder.toplevel)) {
    const std::string target = path_string(folder.toplevel);
    auto queue = switch_queue(*repo);
    // An operation holds or waits for the repository: the folder is named as not activated.
    if (!queue) return Opened{repo->locked_snapshot(), target};
    auto activated = activate_worktree(shared_from_this(), repo, target, true);
    queue->release();
    if (!activated) return fail(std::move(activated.error()));
    remember_active(*repo, target);
    return Opened{std::move(*activated), std::nullopt};
  }
  return Opened{repo->locked_snapshot(), std::nullopt};
}

void RepoManager::remember_active(const Repo& repo, const std::string& worktree) {
  auto mem = memory();
  if (!mem) return;
  const std::string root = repo.root;
  // The main worktree is remembered as no choice, so the next start opens it as itself.
  std::optional<std::string> value;
  if (!paths_equal(worktree, repo.root_path)) value = worktree;
  const std::uint64_t order = remember_counter_.fetch_add(1) + 1;
  auto remembered = remembered_;
  // The store writes a file: off the caller's thread. The order lock is held across the write
  // so that an older choice can never land after a newer one.
  rt::BlockingPool::shared().submit([remembered, mem, order, root, value] {
    std::lock_guard lock(remembered->mutex);
    auto& stored = remembered->order[root];
    if (order < stored) return;
    mem->remember(root, value);
    stored = order;
  });
}

void RepoManager::start_worktree_reader(const std::shared_ptr<Repo>& repo) {
  auto self = shared_from_this();
  spawn_background([self, repo] {
    // The reads walk history too: they wait for the first load instead of competing with it.
    // A close clears load_id as well.
    repo->load_id.wait_until([](const auto& load) { return !load.has_value(); },
                             std::chrono::steady_clock::time_point::max(), {});
    worktree_read(self, repo, GitDirChange{}, kCountOnly);
  });
}

ManagerLimits RepoManager::limits() const {
  std::lock_guard lock(limits_mutex_);
  return limits_;
}

void RepoManager::set_limits(ManagerLimits limits) {
  std::lock_guard lock(limits_mutex_);
  limits_ = limits;
}

bool RepoManager::spawn_background(std::move_only_function<void()> body) {
  {
    std::lock_guard lock(background_mutex_);
    ++background_running_;
  }
  auto self = shared_from_this();
  try {
    rt::ThreadPool::shared().run([self, body = std::move(body)]() mutable {
      try {
        body();
      } catch (...) {
        // A background task reports its own failures; whatever escapes ends it quietly.
      }
      body = nullptr;  // its references go before the task counts as ended
      {
        std::lock_guard lock(self->background_mutex_);
        --self->background_running_;
      }
      self->background_cv_.notify_all();
    });
    return true;
  } catch (...) {
    {
      std::lock_guard lock(background_mutex_);
      --background_running_;
    }
    background_cv_.notify_all();
    return false;
  }
}

bool RepoManager::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(background_mutex_);
  return background_cv_.wait_for(lock, limit, [&] { return background_running_ == 0; });
}

void RepoManager::spawn_refresh(std::uint32_t id) {
  auto self = shared_from_this();
  spawn_background([self, id] {
    auto repo = self->get(id);
    if (!repo) return;  // closed meanwhile: nothing to refresh
    (void)refresh(self, *repo, true);
  });
}

void RepoManager::request_status(const std::shared_ptr<Repo>& repo) {
  {
    std::lock_guard lock(repo->status_request_mutex);
    if (repo->status_request.running) {
      repo->status_request.again = true;
      return;
    }
    repo->status_request.running = true;
    repo->status_watch.set(false);
  }
  auto self = shared_from_this();
  if (!spawn_background([self, repo] { status_task(repo, self); })) {
    // Nothing will read: a later request must start a task again.
    std::lock_guard lock(repo->status_request_mutex);
    repo->status_request = {};
    repo->status_watch.set(true);
  }
}

Result<void> RepoManager::close(std::uint32_t id) {
  auto found = get(id);
  if (!found) return fail(found.error());
  std::shared_ptr<Repo> repo = *found;

  auto queue = repo->op_queue.try_lock_guard();
  if (!queue && repo->fetch_refreshing.load() && repo->waiting_ops.load() == 0) {
    // Nothing runs but the refresh that ends a user fetch: wait for it rather than refuse.
    queue = std::move(run_limited(kCloseWaitsForFetchRefresh, [&](std::stop_token st) {
                        return repo->op_queue.lock_guard(st);
                      }).value);
  }
  if (!queue || repo->waiting_ops.load() != 0) {
    if (!repo->fetch_deferred.load() && !repo->fetch_refreshing.load()) {
      return fail(busy_with_op());
    }
    const bool op_shown = repo->read_slot([](const Slot& slot) { return slot.op.has_value(); });
    return fail(op_shown ? busy_with_op() : busy_with_fetch());
  }
  {
    std::lock_guard lock(repos_mutex_);
    if (repos_.erase(id) == 0) return fail(unknown_repo(id));
  }
  repo->repo_watcher.drop();
  repo->tree_watch_generation.fetch_add(1);
  repo->tree_watcher.drop();
  wake_schedule();
  rt::Task loader;
  repo->write_slot([&](Slot& slot) {
    slot.closed = true;
    ++slot.load_count;
    slot.pending.reset();
    slot.follow_up.reset();
    std::lock_guard lock(repo->loader_mutex);
    loader = std::move(repo->loader);
  });
  repo->load_id.set(std::nullopt);
  // The load task may be waiting for the slot lock released above; it sees the close and ends.
  loader.abort();
  loader.detach();
  return {};
}

Result<RowsPage> RepoManager::rows(std::uint32_t id, std::uint64_t generation,
                                   std::uint32_t start, std::uint32_t count) const {
  auto repo = get(id);
  if (!repo) return fail(repo.error());
  return (*repo)->read_slot([&](const Slot& slot) -> Result<RowsPage> {
    const std::uint64_t current = slot.state.generation();
    if (generation != current) {
      return fail(ErrorCode::stale_generation, "rows changed: generation " +
                                                   std::to_string(generation) +
                                                   " is not the current " + std::to_string(current));
    }
    return RowsPage{current, std::min(start, slot.state.row_count()),
                    slot.state.rows(start, count)};
  });
}

}  // namespace vyn::repo

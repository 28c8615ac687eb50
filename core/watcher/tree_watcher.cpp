#include "core/watcher/tree_watcher.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "core/rt/notify.h"
#include "core/watcher/failure.h"

namespace vyn::watcher {

namespace {

// Shared between the file watcher's handler, its prune predicate and the event loop. Lock
// order: the ignore list's read lock, then the batch mutex.
struct Shared {
  std::string root;
  std::size_t batch_limit = kBatchLimit;
  SharedIgnored ignored;
  std::mutex mutex;
  Batch batch;                      // guarded by mutex
  std::vector<CoreError> failures;  // guarded by mutex: folders that appeared but got no watch
  rt::Notify wake;
};

// A folder that gets no watch: a git folder (its changes are the git-directory watcher's), or
// one git ignores (its events would be dropped, and a big build output must not use up the
// user's watch limit).
bool prune(const Shared& shared, const std::string& dir) {
  const auto slash = dir.rfind('/');
  const std::string_view last = std::string_view(dir).substr(slash == std::string::npos ? 0 : slash + 1);
  if (last == ".git") return true;
  if (dir.size() <= shared.root.size() + 1) return false;
  const std::string_view rel = std::string_view(dir).substr(shared.root.size() + 1);
  rt::RwLock::ReadGuard lock(shared.ignored.lock);
  return shared.ignored.value.covers(rel);
}

void report(RepoListener& listener, std::atomic<bool>& reported,
            std::vector<CoreError>& failures) {
  for (const auto& failure : failures) report_tree_watch_unavailable(reported, listener, failure);
  failures.clear();
}

void event_loop(std::stop_token st, std::shared_ptr<Shared> shared,
                std::shared_ptr<WatcherSlot> slot, git::GitRunner runner,
                std::shared_ptr<RepoListener> listener,
                std::shared_ptr<std::atomic<bool>> reported, TreeWatchOptions options) {
  while (debounce(shared->wake, options.debounce, st)) {
    try {
      Batch taken;
      std::vector<CoreError> failures;
      {
        std::lock_guard lock(shared->mutex);
        taken = std::exchange(shared->batch, Batch{});
        failures = std::exchange(shared->failures, {});
      }
      if (taken.reread_ignored) {
        auto fresh = read_ignored(runner, shared->root, options.ignored_read_limit, st);
        if (st.stop_requested()) return;
        bool changed = false;
        if (fresh) {
          // Only this loop writes the list, so it may compare under the read lock and hold the
          // write lock, which stalls the callback, just for the swap.
          {
            rt::RwLock::ReadGuard lock(shared->ignored.lock);
            changed = !(shared->ignored.value == *fresh);
          }
          if (changed) {
            rt::RwLock::WriteGuard lock(shared->ignored.lock);
            std::swap(shared->ignored.value, *fresh);
          }
        }
        if (changed) {
          // Folders no longer ignored get watched, folders now ignored give up theirs.
          std::lock_guard lock(slot->mutex);
          if (slot->watcher) {
            if (auto again = slot->watcher->rewatch(); !again) failures.push_back(again.error());
          }
        }
      }
      report(*listener, *reported, failures);
      // The refresh finds the active worktree gone and moves to another one.
      if (taken.root_gone) listener->refresh_wanted();
      bool wanted = taken.rescan;
      if (!wanted) {
        rt::RwLock::ReadGuard lock(shared->ignored.lock);
        const Ignored& ignored = shared->ignored.value;
        for (const auto& path : taken.paths) {
          if (!ignored.covers(path)) {
            wanted = true;
            break;
          }
        }
        for (const auto& folder : taken.folders) {
          if (wanted) break;
          if (!ignored.covers(folder)) wanted = true;
        }
      }
      if (wanted) listener->status_wanted();
    } catch (...) {
      // A failing listener must not end live updates for the worktree.
    }
  }
}

}  // namespace

Result<std::unique_ptr<TreeWatcher>> TreeWatcher::start(const std::string& worktree,
                                                        const git::GitRunner& runner,
                                                        std::shared_ptr<RepoListener> listener,
                                                        std::shared_ptr<std::atomic<bool>> reported,
                                                        TreeWatchOptions options) {
  char* real = ::realpath(worktree.c_str(), nullptr);
  if (real == nullptr) {
    const int error = errno;
    return fail(ErrorCode::path_missing, "Folder not found: " + worktree,
                std::generic_category().message(error));
  }
  auto shared = std::make_shared<Shared>();
  shared->root = real;
  std::free(real);
  shared->batch_limit = options.batch_limit;
  // Without the list nothing is ignored: more status reads, but no change missed.
  if (auto ignored = read_ignored(runner, shared->root, options.ignored_read_limit, {})) {
    shared->ignored.value = std::move(*ignored);
  }

  FileWatcher::Handler handler;
  handler.event = [shared](const Event& event) {
    bool recorded;
    {
      rt::RwLock::ReadGuard read(shared->ignored.lock);
      std::lock_guard lock(shared->mutex);
      recorded = note_tree_event(shared->root, shared->ignored.value, event, shared->batch,
                                 shared->batch_limit);
    }
    if (recorded) shared->wake.notify();
  };
  handler.error = [shared](const CoreError& error) {
    {
      std::lock_guard lock(shared->mutex);
      shared->batch.rescan = true;
      shared->batch.reread_ignored = true;
      shared->failures.push_back(error);
    }
    shared->wake.notify();
  };
  FileWatcher::Options watch_options;
  // The predicate holds the shared state weakly: the file watcher, and so the predicate, lives
  // inside that state's owner.
  watch_options.prune = [weak = std::weak_ptr<Shared>(shared)](const std::string& dir) {
    auto held = weak.lock();
    return !held || prune(*held, dir);
  };
  watch_options.max_watches = options.max_watches;
  auto watcher = FileWatcher::create(std::move(handler), std::move(watch_options), shared->root);
  if (!watcher) return fail(watcher.error());
  if (auto watched = (*watcher)->watch(shared->root, true); !watched) {
    return fail(watch_error(shared->root, watched.error().detail.value_or("")));
  }

  std::unique_ptr<TreeWatcher> out(new TreeWatcher());
  out->root_ = shared->root;
  out->slot_ = std::make_shared<WatcherSlot>();
  out->slot_->root_identity = folder_identity(out->root_);
  out->slot_->watcher = std::move(*watcher);
  try {
    out->loop_ = rt::Task::spawn([shared, slot = out->slot_, runner, listener = std::move(listener),
                                  reported = std::move(reported),
                                  options](std::stop_token st) mutable {
      event_loop(st, std::move(shared), std::move(slot), std::move(runner), std::move(listener),
                 std::move(reported), options);
    });
  } catch (const std::system_error& e) {
    return fail(watch_error(out->root_, std::string("could not start a thread: ") + e.what()));
  }
  return out;
}

TreeWatcher::~TreeWatcher() {
  loop_.abort();
  loop_.join();
  if (slot_) slot_->drop();
}

std::size_t TreeWatcher::watch_count() {
  std::lock_guard lock(slot_->mutex);
  return slot_->watcher ? slot_->watcher->watch_count() : 0;
}

bool TreeWatcher::watching_root() { return slot_->watching_root(root_); }

}  // namespace vyn::watcher

#include "core/watcher/repo_watcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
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

// Shared between the file watcher's handler and the change loop.
struct Shared {
  std::string git_dir;
  std::mutex mutex;
  GitDirChange change;             // guarded by mutex
  std::vector<CoreError> failures;  // guarded by mutex: folders that appeared but got no watch
  rt::Notify wake;
};

struct WatchedDir {
  std::string path;
  bool watched = false;
};

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Adds and removes the recursive watches of "refs" and "worktrees" as the folders come and go;
// returns the failures to report once the slot is released.
std::vector<CoreError> sync_watched_dirs(std::array<WatchedDir, 2>& dirs, WatcherSlot& slot) {
  std::vector<CoreError> failures;
  std::lock_guard lock(slot.mutex);
  if (!slot.watcher) return failures;
  for (auto& dir : dirs) {
    const bool exists = is_directory(dir.path);
    if (exists && dir.watched && !slot.watcher->watching(dir.path)) {
      // Deleted and made again within one burst: the watch went with the old folder.
      slot.watcher->unwatch(dir.path);
      dir.watched = false;
    }
    if (exists && !dir.watched) {
      auto added = slot.watcher->watch(dir.path, true);
      if (added) {
        dir.watched = true;
      } else {
        // Keep no partial watch: the next re-sync starts the folder afresh.
        slot.watcher->unwatch(dir.path);
        failures.push_back(std::move(added.error()));
      }
    } else if (!exists && dir.watched) {
      slot.watcher->unwatch(dir.path);
      dir.watched = false;
    }
  }
  return failures;
}

// Waits until the git directory is back where it was, once its watch is lost: asks for a
// refresh each time a look finds a folder there, which watches it again once it reads as the
// repository (and replaces this loop). Returns once a change is signalled, false once `st` is
// stopped; the signal taken stays for the debounce.
bool await_return(Shared& shared, WatcherSlot& slot, RepoListener& listener,
                  std::chrono::milliseconds look, std::stop_token st) {
  std::chrono::milliseconds pace = look;
  while (!slot.watching_root(shared.git_dir)) {
    if (shared.wake.wait_for(pace, st)) {
      shared.wake.notify();
      return true;
    }
    if (st.stop_requested()) return false;
    if (!is_directory(shared.git_dir)) {
      pace = look;
      continue;
    }
    try {
      listener.refresh_wanted();
    } catch (...) {
      // As in the loop: a failing listener must not end the looking.
    }
    // A folder the refresh could not read yet is looked at again, less and less often.
    pace = std::min(pace * 2, std::max(look, kMaxReturnLook));
  }
  return true;
}

void flush_loop(std::stop_token st, std::shared_ptr<Shared> shared,
                std::shared_ptr<WatcherSlot> slot, std::array<WatchedDir, 2> dirs,
                std::shared_ptr<RepoListener> listener,
                std::shared_ptr<std::atomic<bool>> reported, Debounce timing,
                std::chrono::milliseconds look) {
  while (await_return(*shared, *slot, *listener, look, st) && debounce(shared->wake, timing, st)) {
    try {
      std::vector<CoreError> failures = sync_watched_dirs(dirs, *slot);
      GitDirChange taken;
      {
        std::lock_guard lock(shared->mutex);
        taken = std::exchange(shared->change, GitDirChange{});
        for (auto& failure : shared->failures) failures.push_back(std::move(failure));
        shared->failures.clear();
      }
      for (const auto& failure : failures) {
        report_live_updates_unavailable(*reported, *listener, failure);
      }
      // Every burst refreshes, an empty one included: the refresh itself is cheap when
      // nothing changed, and a missed change is not.
      listener->refresh_wanted();
      if (taken.change || taken.rescan || !taken.names.empty()) {
        listener->worktree_reads_wanted(taken);
      }
    } catch (...) {
      // A failing listener must not end live updates for the repository.
    }
  }
}

}  // namespace

Result<std::unique_ptr<RepoWatcher>> RepoWatcher::start(const std::string& git_dir,
                                                        std::shared_ptr<RepoListener> listener,
                                                        std::shared_ptr<std::atomic<bool>> reported,
                                                        RepoWatchOptions options) {
  char* real = ::realpath(git_dir.c_str(), nullptr);
  if (real == nullptr) {
    const int error = errno;
    return fail(ErrorCode::path_missing, "Folder not found: " + git_dir,
                std::generic_category().message(error));
  }
  auto shared = std::make_shared<Shared>();
  shared->git_dir = real;
  std::free(real);

  FileWatcher::Handler handler;
  handler.event = [shared](const Event& event) {
    bool recorded;
    {
      std::lock_guard lock(shared->mutex);
      recorded = note_change(shared->git_dir, event, shared->change);
    }
    if (recorded) shared->wake.notify();
  };
  handler.error = [shared](const CoreError& error) {
    {
      std::lock_guard lock(shared->mutex);
      shared->change.rescan = true;
      shared->failures.push_back(error);
    }
    shared->wake.notify();
  };
  FileWatcher::Options watch_options;
  watch_options.max_watches = options.max_watches;
  auto watcher = FileWatcher::create(std::move(handler), std::move(watch_options), shared->git_dir);
  if (!watcher) return fail(watcher.error());

  std::array<WatchedDir, 2> dirs{WatchedDir{shared->git_dir + "/refs"},
                                 WatchedDir{shared->git_dir + "/worktrees"}};
  if (auto own = (*watcher)->watch(shared->git_dir, false); !own) return fail(own.error());
  for (auto& dir : dirs) {
    if (!is_directory(dir.path)) continue;
    if (auto added = (*watcher)->watch(dir.path, true); !added) return fail(added.error());
    dir.watched = true;
  }

  std::unique_ptr<RepoWatcher> out(new RepoWatcher());
  out->git_dir_ = shared->git_dir;
  out->slot_ = std::make_shared<WatcherSlot>();
  out->slot_->root_identity = folder_identity(out->git_dir_);
  out->slot_->watcher = std::move(*watcher);
  try {
    out->loop_ = rt::Task::spawn([shared, slot = out->slot_, dirs, listener = std::move(listener),
                                  reported = std::move(reported),
                                  timing = options.debounce,
                                  look = options.return_look](std::stop_token st) mutable {
      flush_loop(st, std::move(shared), std::move(slot), dirs, std::move(listener),
                 std::move(reported), timing, look);
    });
  } catch (const std::system_error& e) {
    return fail(watch_error(out->git_dir_, std::string("could not start a thread: ") + e.what()));
  }
  return out;
}

RepoWatcher::~RepoWatcher() {
  loop_.abort();
  loop_.join();
  if (slot_) slot_->drop();
}

std::size_t RepoWatcher::watch_count() {
  std::lock_guard lock(slot_->mutex);
  return slot_->watcher ? slot_->watcher->watch_count() : 0;
}

bool RepoWatcher::watching_root() { return slot_->watching_root(git_dir_); }

}  // namespace vyn::watcher

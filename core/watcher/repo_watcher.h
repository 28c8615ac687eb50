// The git-directory watcher of one open repository: turns changes in the common git directory
// into refresh and worktree-read requests, after a burst has settled. Owned by the repository;
// dropping it stops the loop and removes every watch before the destructor returns.
// start() and the destructor may be called from any thread but not from the listener's calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>

#include "core/error.h"
#include "core/rt/task.h"
#include "core/watcher/debounce.h"
#include "core/watcher/listener.h"
#include "core/watcher/watcher_slot.h"

namespace vyn::watcher {

// While the git directory has no watch (deleted, or moved away), no event can tell of its
// return: it is looked for this often, and at most kMaxReturnLook apart while a folder is there
// that does not read as the repository yet (a clone under way, a half-restored copy).
inline constexpr std::chrono::milliseconds kReturnLook{1000};
inline constexpr std::chrono::milliseconds kMaxReturnLook{30000};

struct RepoWatchOptions {
  Debounce debounce = kGitDirDebounce;
  std::chrono::milliseconds return_look = kReturnLook;
  // Passed to the file watcher; tests lower it to reach the watch limit.
  std::size_t max_watches = std::numeric_limits<std::size_t>::max();
};

class RepoWatcher {
 public:
  // Watches `git_dir` (the common git directory) for its direct entries, and "refs" and
  // "worktrees" inside it recursively once they exist, and starts the change loop. Fails with
  // "Folder not found: {}" (path_missing) or "Could not watch {} for changes." (io); the caller
  // reports that through report_live_updates_unavailable. Later failures are reported by the
  // loop itself, through `reported` (the repository's flag) and `listener`.
  static Result<std::unique_ptr<RepoWatcher>> start(const std::string& git_dir,
                                                    std::shared_ptr<RepoListener> listener,
                                                    std::shared_ptr<std::atomic<bool>> reported,
                                                    RepoWatchOptions options = {});

  ~RepoWatcher();
  RepoWatcher(const RepoWatcher&) = delete;
  RepoWatcher& operator=(const RepoWatcher&) = delete;

  // The canonical git directory watched.
  const std::string& git_dir() const { return git_dir_; }
  // Folders watched now (the git directory and those under "refs" and "worktrees").
  std::size_t watch_count();
  // Whether the watched folder itself still has its watch: a folder deleted (or moved away
  // and made again) under the watcher loses it, and with it every later change.
  bool watching_root();

 private:
  RepoWatcher() = default;

  std::string git_dir_;
  std::shared_ptr<WatcherSlot> slot_;
  rt::Task loop_;
};

}  // namespace vyn::watcher

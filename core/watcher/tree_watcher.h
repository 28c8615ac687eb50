// The working-tree watcher of a repository's active worktree: notices edits to files git does
// not ignore and asks for a status read once a burst has settled. It places no watch inside a
// ".git" folder or a folder git ignores, and follows the ignore list when it changes.
// Owned by the repository; dropping it stops the loop (killing an ignore listing that runs) and
// removes every watch before the destructor returns. Not to be dropped from the listener's calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>

#include "core/error.h"
#include "core/git/runner.h"
#include "core/rt/task.h"
#include "core/watcher/debounce.h"
#include "core/watcher/ignored.h"
#include "core/watcher/listener.h"
#include "core/watcher/tree_batch.h"
#include "core/watcher/watcher_slot.h"

namespace vyn::watcher {

struct TreeWatchOptions {
  Debounce debounce = kTreeDebounce;
  std::chrono::milliseconds ignored_read_limit = kIgnoredReadLimit;
  std::size_t batch_limit = kBatchLimit;
  // Passed to the file watcher; tests lower it to reach the watch limit.
  std::size_t max_watches = std::numeric_limits<std::size_t>::max();
};

class TreeWatcher {
 public:
  // Canonicalises `worktree`, reads what git ignores there (a failed or slow listing means
  // nothing is ignored), watches the folder recursively and starts the event loop. Blocks for
  // the walk of the tree; run it off any thread that must stay responsive. Fails with "Folder
  // not found: {}" (path_missing) or "Could not watch {} for changes." (io), to be reported
  // through report_tree_watch_unavailable; later failures (a folder that appears when the watch
  // limit is reached) are reported by the loop itself through `reported` and `listener`.
  static Result<std::unique_ptr<TreeWatcher>> start(const std::string& worktree,
                                                    const git::GitRunner& runner,
                                                    std::shared_ptr<RepoListener> listener,
                                                    std::shared_ptr<std::atomic<bool>> reported,
                                                    TreeWatchOptions options = {});

  ~TreeWatcher();
  TreeWatcher(const TreeWatcher&) = delete;
  TreeWatcher& operator=(const TreeWatcher&) = delete;

  // The canonical worktree folder watched.
  const std::string& root() const { return root_; }
  // Folders watched now.
  std::size_t watch_count();
  // Whether the watched folder itself still has its watch: a folder deleted (or moved away
  // and made again) under the watcher loses it, and with it every later change.
  bool watching_root();

 private:
  TreeWatcher() = default;

  std::string root_;
  std::shared_ptr<WatcherSlot> slot_;
  rt::Task loop_;
};

}  // namespace vyn::watcher

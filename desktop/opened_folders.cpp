/*
 * Queues folders under one mutex until a receiver attaches, then passes the queue and every later
 * list straight to it while holding the lock, which keeps arrival order.
 */
#include "desktop/opened_folders.h"

#include <utility>

namespace vyn::desktop {

void OpenedFolders::open_paths(FolderList paths) {
  if (paths.empty()) return;
  std::lock_guard lock(mutex_);
  if (receiver_) {
    receiver_(std::move(paths));
    return;
  }
  for (auto& path : paths) pending_.push_back(std::move(path));
}

void OpenedFolders::attach(Receiver receiver) {
  std::lock_guard lock(mutex_);
  // A second receiver or an empty function is ignored, so the first receiver stays.
  if (receiver_ || !receiver) return;
  receiver_ = std::move(receiver);
  FolderList queued = std::exchange(pending_, {});
  if (!queued.empty()) receiver_(std::move(queued));
}

FolderList OpenedFolders::pending() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

OpenedFolders& opened_folders() {
  static auto* record = new OpenedFolders();
  return *record;
}

}  // namespace vyn::desktop

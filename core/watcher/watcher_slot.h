// The file watcher of a running repository or tree watcher, shared by its loop and its owner.
// Taking the watcher out and dropping it under the mutex stops its events; a loop that locks the
// slot afterwards finds it empty and does nothing.
#pragma once

#include <memory>
#include <mutex>

#include "core/watcher/file_watcher.h"

namespace vyn::watcher {

struct WatcherSlot {
  std::mutex mutex;
  std::unique_ptr<FileWatcher> watcher;

  void drop() {
    std::lock_guard lock(mutex);
    watcher.reset();
  }
};

}  // namespace vyn::watcher

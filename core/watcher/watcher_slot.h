// The file watcher of a running repository or tree watcher, shared by its loop and its owner.
// Taking the watcher out and dropping it under the mutex stops its events; a loop that locks the
// slot afterwards finds it empty and does nothing.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/watcher/file_watcher.h"

namespace vyn::watcher {

// Which folder a path names now (device and inode): a folder made again at the same path is
// another one.
inline std::optional<std::pair<dev_t, ino_t>> folder_identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair(st.st_dev, st.st_ino);
}

struct WatcherSlot {
  std::mutex mutex;
  std::unique_ptr<FileWatcher> watcher;
  // The watched root folder as it was when the watch began.
  std::optional<std::pair<dev_t, ino_t>> root_identity;

  void drop() {
    std::lock_guard lock(mutex);
    watcher.reset();
  }

  // Whether `root` still has its watch and is still the folder that was watched: a watch
  // follows its folder, so one deleted (or moved away) and made again is not watched.
  bool watching_root(const std::string& root) {
    std::lock_guard lock(mutex);
    return watcher && watcher->watching(root) && root_identity &&
           folder_identity(root) == root_identity;
  }
};

}  // namespace vyn::watcher

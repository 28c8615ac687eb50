// The process-wide record of folders opened from outside (a second launch, an open request)
// before the core exists, and the hand-over to the core once it does. Thread-safe: one short
// mutex, never held across a wait; the receiver runs under it, so every path reaches the core
// exactly once and in arrival order.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

namespace vyn::desktop {

using FolderList = std::vector<std::filesystem::path>;

class OpenedFolders {
 public:
  // Takes the folders and must not wait: it starts their opening and returns (the core's
  // open_later). Called with the record's lock held.
  using Receiver = std::function<void(FolderList)>;

  // Hands `paths` to the receiver when one is attached, else queues them.
  void open_paths(FolderList paths);

  // Attaches the core's receiver (once; a later call is ignored) and hands it the queue.
  void attach(Receiver receiver);

  FolderList pending() const;

 private:
  mutable std::mutex mutex_;
  FolderList pending_;
  Receiver receiver_;
};

// The one record of the process; created on first use and never destroyed, so that worker
// threads still running at exit never see it go.
OpenedFolders& opened_folders();

}  // namespace vyn::desktop

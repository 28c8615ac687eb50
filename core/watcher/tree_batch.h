// The working-tree changes collected since the event loop last looked, bounded however many
// files a build or a checkout touches, and the classification of one watcher event into it.
// Plain value type; note_tree_event only reads the disk to tell new folders apart.
#pragma once

#include <cstddef>
#include <set>
#include <string>

#include "core/watcher/event.h"
#include "core/watcher/ignored.h"

namespace vyn::watcher {

// Enough for any edit or a typical build step; past it the batch keeps folders, then gives up
// on detail, so a huge checkout costs a bounded amount of memory.
inline constexpr std::size_t kBatchLimit = 4096;

struct Batch {
  // Changed paths relative to the worktree, "/" separators.
  std::set<std::string> paths;
  // Parent folders of changed paths that no longer fitted into paths.
  std::set<std::string> folders;
  // The batch does not hold everything that changed.
  bool rescan = false;
  // What git ignores may have changed.
  bool reread_ignored = false;
  // The worktree folder itself was deleted or moved away.
  bool root_gone = false;

  bool operator==(const Batch&) const = default;
};

// Records `event` into `batch` (each set bounded by `limit`); true when it recorded anything.
// Paths inside a ".git" folder and paths `ignored` covers record nothing; of the worktree
// folder itself only its deletion or move counts.
bool note_tree_event(const std::string& worktree, const Ignored& ignored, const Event& event,
                     Batch& batch, std::size_t limit = kBatchLimit);

}  // namespace vyn::watcher

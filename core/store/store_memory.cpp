/*
 * Adapts the store to the worktree-memory interface: lookups go to active_worktree, and remember
 * passes the worktree as an optional path.
 */
#include "core/store/store_memory.h"

namespace vyn::store {

std::optional<std::string> StoreMemory::remembered(const std::string& root) {
  return store_->active_worktree(root);
}

void StoreMemory::remember(const std::string& root, const std::optional<std::string>& worktree) {
  std::optional<std::filesystem::path> path;
  if (worktree) path = *worktree;
  (void)store_->set_active_worktree(root, path);
}

}  // namespace vyn::store

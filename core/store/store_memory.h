// The manager's memory of each repository's active worktree, kept in the settings store.
// Safe to share between threads (the store's own locks order the writes); `remember` writes a
// file, so callers keep it off latency-sensitive threads.
#pragma once

#include <memory>

#include "core/repo/worktree_memory.h"
#include "core/store/store.h"

namespace vyn::store {

class StoreMemory : public repo::WorktreeMemory {
 public:
  explicit StoreMemory(std::shared_ptr<Store> store) : store_(std::move(store)) {}

  std::optional<std::string> remembered(const std::string& root) override;
  // A failed save is dropped: the worktree is then simply not remembered across launches.
  void remember(const std::string& root, const std::optional<std::string>& worktree) override;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace vyn::store

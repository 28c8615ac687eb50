// Where the manager remembers each repository's active worktree across launches. The
// application's store implements it; calls may write a file, so they run off the hot paths.
#pragma once

#include <optional>
#include <string>

namespace vyn::repo {

class WorktreeMemory {
 public:
  virtual ~WorktreeMemory() = default;
  // The remembered active worktree of the repository whose main worktree is `root`.
  virtual std::optional<std::string> remembered(const std::string& root) = 0;
  // Stores (or, with none, forgets) the active worktree of `root`. Reports nothing.
  virtual void remember(const std::string& root, const std::optional<std::string>& worktree) = 0;
};

}  // namespace vyn::repo

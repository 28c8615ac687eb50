// The working tree that a repository's git folder belongs to. A user may drop or name the
// ".git" folder itself (or a folder inside it), where git does no work-tree command; it stands
// for the working tree it belongs to. Holds no state; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>

#include "core/error.h"

namespace vyn::git {
class GitRunner;
}

namespace vyn::repo {

// A git folder's working tree, and the common git folder the two share (canonical).
struct GitDirTree {
  std::filesystem::path tree;
  std::filesystem::path common_dir;
};

// For a folder inside a git folder that has a working tree: that working tree, found where git
// keeps it (core.worktree, or the ".git" file a linked worktree's folder points at, or the folder
// that holds a ".git" folder). None for every other folder, a bare repository among them; an
// error only when git cannot be run.
Result<std::optional<GitDirTree>> git_dir_tree(const git::GitRunner& runner,
                                               const std::filesystem::path& folder);

}  // namespace vyn::repo

// The worktree module's shared reads and path routines: whether a branch exists, the worktree
// list with canonical paths, the entry a requested path names, the canonical form of a path that
// may not exist yet, a few wordings, and the git steps of adding, removing and pruning worktrees.
// Git runs through the operation's runner on the body's thread; the path routines are pure apart
// from looking at the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/git/worktrees.h"
#include "core/dto/danger.h"
#include "core/dto/op_parts.h"
#include "core/ops/context.h"
#include "core/ops/outcome.h"

namespace vyn::ops::worktree {

using git::worktrees::WorktreeEntry;

// Whether refs/heads/<name> exists.
Result<bool> branch_exists(const OpContext& ctx, std::string_view name);
// git's worktree list, read in the repository's root folder, every path made canonical.
Result<std::vector<WorktreeEntry>> list_worktrees(const OpContext& ctx);

struct Found {
  std::optional<WorktreeEntry> entry;
  std::vector<WorktreeEntry> list;
};
// The entry whose path is the requested path (resolved on the root, made canonical), and the
// whole list.
Result<Found> find_worktree(const OpContext& ctx, std::string_view path);

// `path` joined onto `base` (an absolute path replaces it), "." dropped and ".." taking off the
// component before it, without looking at the disk.
std::filesystem::path resolve(const std::filesystem::path& base, const std::filesystem::path& path);
// The canonical form of a path that may not exist yet: the real path of its longest existing
// ancestor reached by plain names, with those names joined back; the path unchanged otherwise.
std::filesystem::path real(const std::filesystem::path& path);
// `inner` lies inside `outer` or is it, component by component.
bool lies_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// "1 {singular}" or "{n} {plural}".
std::string count(std::uint64_t n, std::string_view singular, std::string_view plural);
// io: "Could not look at {path}." with the error's text as detail.
CoreError io_error(const std::filesystem::path& path, std::error_code error);

// Removes the worktree at `path` after the user confirmed `dangers`: the main worktree becomes
// the active one first when it is the active one; nothing is removed when its files changed
// since the confirmation; `--force` only for confirmed uncommitted or untracked work.
StepResult remove_worktree(const std::string& path, bool delete_branch, const OpContext& ctx,
                           const std::vector<dto::Danger>& dangers);

}  // namespace vyn::ops::worktree

namespace vyn::ops {

StepResult run_worktree_add(const std::string& path, const dto::WorktreeBranch& branch,
                            const OpContext& ctx);
StepResult run_worktree_remove(const std::string& path, bool delete_branch, const OpContext& ctx,
                               const std::vector<dto::Danger>& dangers);
StepResult run_worktree_prune(const OpContext& ctx);

}  // namespace vyn::ops

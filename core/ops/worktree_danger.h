// What removing a linked worktree or pruning stale worktree entries would lose: the worktree's
// uncommitted, untracked and ignored files, commits only its detached HEAD reaches, an operation
// in progress there, and the commits only pruned entries reached. The removal's token carries
// the hashes its removal compares again before it deletes anything. Runs on the body's thread
// through the operation's runner; every git command here is a read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dto/danger.h"
#include "core/dto/op_request.h"
#include "core/error.h"
#include "core/git/in_progress.h"
#include "core/git/worktrees.h"
#include "core/ops/context.h"

namespace vyn::ops::worktree {

// What a worktree holds that its removal would delete.
struct WorktreeStatus {
  std::vector<std::string> changed;          // ordinary, renamed or copied, and unmerged paths
  std::vector<std::string> untracked;
  std::vector<std::string> ignored_entries;  // grouped by first component, worded for display
  std::vector<std::string> ignored_paths;    // as git listed them
  std::vector<std::string> lost_commits;     // "{h8} {subject}", at most 20
  std::uint64_t changed_hash = 0;
  std::uint64_t ignored_hash = 0;
  std::uint64_t lost_count = 0;
  std::uint64_t lost_hash = 0;
  std::uint64_t unpushed_count = 0;
  std::optional<git::progress::InProgressKind> in_progress;
};

// Reads `status --porcelain=v2 -z --untracked-files=all --ignored=matching` output.
WorktreeStatus parse_status(std::string_view out);

// The rest of `record` after its first n blanks; none with fewer blanks.
std::optional<std::string_view> split_fields(std::string_view record, std::size_t n);

// The danger of removing worktree `entry`, or none when it holds nothing to lose.
std::optional<dto::Danger> work_danger(const WorktreeStatus& status,
                                       const git::worktrees::WorktreeEntry& entry,
                                       bool delete_branch);

// Appends "{title} ({total}):" and up to 20 items, after an empty line when `lines` has some.
void section(std::vector<std::string>& lines, std::string_view title,
             const std::vector<std::string>& items, std::uint64_t total);
std::string ignored_wording(const std::vector<std::string>& entries);

// The first other worktree of `list` (path not byte-equal to `path`) on branch `branch`.
std::optional<git::worktrees::WorktreeEntry> holder(
    const std::vector<git::worktrees::WorktreeEntry>& list, std::string_view path,
    std::string_view branch);

// The third and fifth lines of a removal token with exactly five lines.
std::optional<std::pair<std::string, std::string>> token_hashes(std::string_view token);

// The status read of the worktree at `folder` with its files' fingerprints mixed into the
// hashes; git_failed "Could not read what the worktree at {} holds, so nothing was removed."
// when git fails.
Result<WorktreeStatus> read_status(const OpContext& ctx, const std::filesystem::path& folder);

// The changed and ignored hashes of the worktree at `folder`, as the removal's token writes them
// (16 hexadecimal digits each); the status read's failure as in the assessment.
Result<std::pair<std::string, std::string>> current_hashes(const OpContext& ctx,
                                                           const std::filesystem::path& folder);

// The dangers of a removal: the worktree's, then its branch's.
Result<std::vector<dto::Danger>> removal_dangers(const OpContext& ctx,
                                                 const dto::OpRequest::WorktreeRemove& remove);
// The danger of pruning the stale entries, or none when there are none.
Result<std::vector<dto::Danger>> prune_dangers(const OpContext& ctx);

}  // namespace vyn::ops::worktree

// The kinds of danger an operation may ask the user to confirm, with their wire names.
// Pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/dto/reader.h"

namespace vyn::dto {

// Declaration order is the order of the names in fault texts.
enum class DangerKind : std::uint8_t {
  force_push,
  hard_reset,
  delete_unmerged_branch,
  delete_remote_branch,
  drop_stash,
  abort,
  skip_discards,
  remove_worktree_with_work,
  remove_worktree_ignored_files,
  delete_unmerged_branch_with_worktree,
  prune_worktrees,
  prune_worktrees_loses_commits,
};

std::string_view name_of(DangerKind kind);

// A name, or a map whose one key is the name and whose value is null.
Read<DangerKind> read_danger_kind(json& value);

json to_value(DangerKind kind);

}  // namespace vyn::dto

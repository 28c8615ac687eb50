/*
 * Converts DangerKind values to wire names and back through one table, where an entry's position
 * is the enumerator's value.
 */
#include "core/dto/danger_kind.h"

#include <array>

namespace vyn::dto {
namespace {

// Must follow DangerKind's declaration order entry for entry, or names swap silently; for example,
// position 1 must stay "hard_reset" for DangerKind::hard_reset.
constexpr std::array<std::string_view, 12> kNames = {
    "force_push",
    "hard_reset",
    "delete_unmerged_branch",
    "delete_remote_branch",
    "drop_stash",
    "abort",
    "skip_discards",
    "remove_worktree_with_work",
    "remove_worktree_ignored_files",
    "delete_unmerged_branch_with_worktree",
    "prune_worktrees",
    "prune_worktrees_loses_commits",
};

}  // namespace

std::string_view name_of(DangerKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

Read<DangerKind> read_danger_kind(json& value) {
  // Read straight from the arguments, where only null is unit.
  auto index = read_enum(value, kNames, /*empty_map_is_unit=*/false);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<DangerKind>(*index);
}

json to_value(DangerKind kind) { return std::string(name_of(kind)); }

}  // namespace vyn::dto

// The values nested in an operation request besides texts and flags: the source of a merge,
// the modes of reset and pull, and the branch choice of a new worktree. Plain values; the
// readers are pure functions over the values buffered from the request.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/dto/reader.h"

namespace vyn::dto {

// Declaration order is the order of the names in fault texts.
enum class TargetKind : std::uint8_t { branch, remote, commit };
enum class ResetMode : std::uint8_t { soft, mixed, hard };
// `default_` is the value named "default" (a keyword here).
enum class PullMode : std::uint8_t { default_, merge, rebase };

std::string_view name_of(TargetKind kind);
std::string_view name_of(ResetMode mode);
std::string_view name_of(PullMode mode);

// A name, or a map whose one key is the name and whose value is null or {}.
Read<TargetKind> read_target_kind(json& value);
Read<ResetMode> read_reset_mode(json& value);
Read<PullMode> read_pull_mode(json& value);

json to_value(TargetKind kind);
json to_value(ResetMode mode);
json to_value(PullMode mode);

// The source of a merge: a local branch's name, a remote-tracking branch's short name or a
// commit's hash, by `kind`.
struct MergeTarget {
  TargetKind kind = TargetKind::branch;
  std::string name;

  bool operator==(const MergeTarget&) const = default;
};

// {kind, name} or [kind, name]; unknown keys refused.
Read<MergeTarget> read_merge_target(json& value);
json to_value(const MergeTarget& target);

// What a new worktree checks out, told apart by its keys alone.
struct WorktreeBranch {
  struct Existing {  // {existing}: an existing branch
    std::string existing;
    bool operator==(const Existing&) const = default;
  };
  struct Create {  // {create, at}: a new branch starting at a commit
    std::string create;
    std::string at;
    bool operator==(const Create&) const = default;
  };
  struct Detach {  // {detach}: a commit, checked out detached
    std::string detach;
    bool operator==(const Detach&) const = default;
  };

  std::variant<Existing, Create, Detach> form;

  bool operator==(const WorktreeBranch&) const = default;
};

// The first of the three forms that reads; the forms' own faults are not reported.
Read<WorktreeBranch> read_worktree_branch(json& value);
json to_value(const WorktreeBranch& branch);

}  // namespace vyn::dto

// A ref shown on a history row: a local branch (with the remotes that carry it, HEAD's mark,
// its worktree and upstream), a remote branch, a tag or a stash. Plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyn::repo {

// Declaration order is the sort order of labels and the wire order: "branch", "remote", "tag",
// "stash".
enum class RefKind : std::uint8_t { branch, remote, tag, stash };

std::string_view ref_kind_name(RefKind kind);

struct RefLabel {
  std::string name;  // main, origin/main, a tag name, stash@{0}
  // Local branches only: remotes whose branch of the same name is at the same commit, sorted
  // by bytes.
  std::vector<std::string> remotes;
  std::optional<std::string> worktree_path;  // local branches only: where it is checked out
  std::optional<std::string> upstream;       // local branches only
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  bool current = false;  // HEAD's branch
  RefKind kind = RefKind::branch;

  // {ahead, behind, current, kind, name, remotes, upstream, worktreePath}
  nlohmann::json serialize() const;

  bool operator==(const RefLabel&) const = default;
};

}  // namespace vyn::repo

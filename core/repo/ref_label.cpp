/*
 * Names each ref kind for the wire and writes a label as one JSON object, with an absent worktree
 * or upstream written as null.
 */
#include "core/repo/ref_label.h"

#include "core/json_util.h"

namespace vyn::repo {

std::string_view ref_kind_name(RefKind kind) {
  switch (kind) {
    case RefKind::branch:
      return "branch";
    case RefKind::remote:
      return "remote";
    case RefKind::tag:
      return "tag";
    case RefKind::stash:
      return "stash";
  }
  // Reached only for a value outside the four enumerators, which is then written as a branch.
  return "branch";
}

nlohmann::json RefLabel::serialize() const {
  return nlohmann::json{{"kind", ref_kind_name(kind)},
                        {"name", name},
                        {"remotes", remotes},
                        {"current", current},
                        {"worktreePath", or_null(worktree_path)},
                        {"upstream", or_null(upstream)},
                        {"ahead", ahead},
                        {"behind", behind}};
}

}  // namespace vyn::repo

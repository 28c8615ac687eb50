#include "core/repo/ref_label.h"

namespace vyn::repo {

namespace {

nlohmann::json optional_string(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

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
  return "branch";
}

nlohmann::json RefLabel::serialize() const {
  return nlohmann::json{{"kind", ref_kind_name(kind)},
                        {"name", name},
                        {"remotes", remotes},
                        {"current", current},
                        {"worktreePath", optional_string(worktree_path)},
                        {"upstream", optional_string(upstream)},
                        {"ahead", ahead},
                        {"behind", behind}};
}

}  // namespace vyn::repo

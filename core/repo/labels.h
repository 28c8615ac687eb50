// Ref labels of history rows: which branches, remote branches, tags and stashes point at each
// commit, and which detached worktrees stand there. Built whole from the facts every time.
// Pure functions.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/repo/facts.h"
#include "core/repo/ref_label.h"
#include "core/repo/view_options.h"

namespace vyn::repo {

struct LabelMaps {
  // Commit hash → its labels, sorted by kind, current first, then name by bytes.
  std::unordered_map<std::string, std::vector<RefLabel>> labels;
  // Commit hash → paths of the worktrees whose HEAD is detached there, in worktree-list order.
  std::unordered_map<std::string, std::vector<std::string>> detached;

  bool operator==(const LabelMaps&) const = default;
};

namespace state {

// A remote branch's short name as (remote, branch), split after the longest remote name that
// is followed by "/" (on equal length the one listed later). Nothing when no remote matches.
std::optional<std::pair<std::string, std::string>> split_remote(
    std::string_view name, const std::vector<std::string>& remotes);

// Every label of the facts under the view's showRemotes and showTags flags; stashes only when
// `is_shown_stash` says the stash's hash is shown.
LabelMaps build_labels(const RepoFacts& facts, const ViewOptions& view,
                       const std::function<bool(const std::string&)>& is_shown_stash);

}  // namespace state
}  // namespace vyn::repo

#include "core/repo/view_rules.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vyn::repo::state {

namespace {

using git::refs::RefKind;

bool names_branch(const std::string& name, const std::vector<git::refs::RefRecord>& refs) {
  return std::any_of(refs.begin(), refs.end(), [&](const git::refs::RefRecord& ref) {
    return ref.kind != RefKind::tag && ref.name == name;
  });
}

}  // namespace

std::vector<std::string> retain_known_names(const std::vector<std::string>& names,
                                            const std::vector<git::refs::RefRecord>& refs) {
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    if (names_branch(name, refs)) kept.push_back(name);
  }
  return kept;
}

ViewOptions normalize_view(ViewOptions view, const RepoFacts& facts) {
  if (view.branches) {
    *view.branches = retain_known_names(*view.branches, facts.refs);
    if (view.branches->empty()) view.branches.reset();
  }
  return view;
}

std::vector<std::string> visible_tips(const RepoFacts& facts, const ViewOptions& view) {
  std::vector<std::string> tips;
  if (!view.branches) {
    for (const auto& ref : facts.refs) {
      if (ref.kind == RefKind::branch || (ref.kind == RefKind::remote_branch && view.show_remotes) ||
          (ref.kind == RefKind::tag && view.show_tags)) {
        tips.push_back(ref.commit);
      }
    }
    if (facts.head.hash) tips.push_back(*facts.head.hash);
  } else {
    for (const std::string& name : *view.branches) {
      const git::refs::RefRecord* local = nullptr;
      const git::refs::RefRecord* remote = nullptr;
      for (const auto& ref : facts.refs) {
        if (ref.name != name) continue;
        if (ref.kind == RefKind::remote_branch && remote == nullptr) remote = &ref;
        if (ref.kind == RefKind::branch && local == nullptr) local = &ref;
      }
      if (remote != nullptr) {
        tips.push_back(remote->commit);
      } else if (local != nullptr) {
        tips.push_back(local->commit);
      }
    }
  }
  std::sort(tips.begin(), tips.end());
  tips.erase(std::unique(tips.begin(), tips.end()), tips.end());
  return tips;
}

std::string uncommitted_subject(const git::status::StatusSummary& status) {
  const std::uint64_t sum = std::uint64_t{status.changed} + status.untracked;
  const std::uint64_t shown = std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max());
  return "Uncommitted changes (" + std::to_string(shown) + ")";
}

}  // namespace vyn::repo::state

/*
 * Applies a history view to a repository's facts. Refs are matched by kind and short name with a
 * linear scan. A branch filter keeps only the names that match a local or remote branch. The tips
 * the log is read from are gathered from the refs the view shows, and the uncommitted row's
 * subject is built from the status counts.
 */
#include "core/repo/view_rules.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vyn::repo::state {

using git::refs::RefKind;

const git::refs::RefRecord* find_ref(const std::vector<git::refs::RefRecord>& refs,
                                     std::string_view name, RefKind kind) {
  for (const auto& ref : refs) {
    // Both kind and name must match, so a tag and a branch that share a name are told apart; the
    // first match in the refs' order wins.
    if (ref.kind == kind && ref.name == name) return &ref;
  }
  return nullptr;
}

std::vector<std::string> retain_known_names(const std::vector<std::string>& names,
                                            const std::vector<git::refs::RefRecord>& refs) {
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    if (find_ref(refs, name, RefKind::branch) || find_ref(refs, name, RefKind::remote_branch)) {
      kept.push_back(name);
    }
  }
  return kept;
}

ViewOptions normalize_view(ViewOptions view, const RepoFacts& facts) {
  if (view.branches) {
    *view.branches = retain_known_names(*view.branches, facts.refs);
    // A filter whose names have all gone, such as ["deleted"], turns into no filter, which shows
    // every branch rather than nothing.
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
    // HEAD counts even when detached, so a checked-out commit on no branch is still read.
    if (facts.head.hash) tips.push_back(*facts.head.hash);
  } else {
    for (const std::string& name : *view.branches) {
      const auto* ref = find_ref(facts.refs, name, RefKind::remote_branch);
      // When a name is both a remote and a local branch, the remote's commit is used.
      if (ref == nullptr) ref = find_ref(facts.refs, name, RefKind::branch);
      if (ref != nullptr) tips.push_back(ref->commit);
    }
  }
  std::sort(tips.begin(), tips.end());
  // The sort is by bytes, and unique drops repeats, for example a branch and a tag at one commit.
  tips.erase(std::unique(tips.begin(), tips.end()), tips.end());
  return tips;
}

std::string uncommitted_subject(const git::status::StatusSummary& status) {
  // The sum is taken in 64 bits, so two 32-bit counts cannot wrap. For example, changed 3 and
  // untracked 2 give "(5)".
  const std::uint64_t sum = std::uint64_t{status.changed} + status.untracked;
  const std::uint64_t shown = std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max());
  return "Uncommitted changes (" + std::to_string(shown) + ")";
}

}  // namespace vyn::repo::state

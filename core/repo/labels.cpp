/*
 * Builds each commit's ref labels in two passes over facts.refs. The first indexes local branch
 * commits and, when remotes are shown, which remotes carry each (commit, branch). The second emits
 * tag, remote and branch labels, folding a matching remote branch into its local label. Stashes
 * come last, then every list is sorted, and detached worktrees are collected apart.
 */
#include "core/repo/labels.h"

#include <algorithm>
#include <map>

namespace vyn::repo::state {

namespace {

using git::refs::RefKind;

// Labels equal in kind, current flag and name compare equal, so stable_sort keeps their insertion
// order.
bool label_before(const RefLabel& a, const RefLabel& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  if (a.current != b.current) return a.current;
  return a.name < b.name;  // byte order; a prefix sorts first
}

RefLabel plain_label(RefKind kind, std::string name) {
  RefLabel label;
  label.kind = kind == RefKind::tag ? repo::RefKind::tag : repo::RefKind::remote;
  label.name = std::move(name);
  return label;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> split_remote(
    std::string_view name, const std::vector<std::string>& remotes) {
  const std::string* best = nullptr;
  for (const std::string& remote : remotes) {
    // With remotes "origin" and "origin/x", the name "origin/x/main" matches both, and the longer
    // one wins, giving ("origin/x", "main"). The size test needs at least one character after the
    // slash, so "origin/" yields nothing.
    if (name.size() > remote.size() + 1 && name.starts_with(remote) &&
        name[remote.size()] == '/' && (best == nullptr || remote.size() >= best->size())) {
      best = &remote;
    }
  }
  if (best == nullptr) return std::nullopt;
  return std::pair{*best, std::string(name.substr(best->size() + 1))};
}

LabelMaps build_labels(const RepoFacts& facts, const ViewOptions& view,
                       const std::function<bool(const std::string&)>& is_shown_stash) {
  // (commit, branch) → remotes carrying that branch at that commit.
  std::map<std::pair<std::string_view, std::string>, std::vector<std::string>> remote_index;
  std::unordered_map<std::string_view, std::string_view> local_commit;
  for (const auto& ref : facts.refs) {
    if (ref.kind == RefKind::branch) local_commit.try_emplace(ref.name, ref.commit);
    if (ref.kind != RefKind::remote_branch || !view.show_remotes) continue;
    if (auto split = split_remote(ref.name, facts.remotes)) {
      // The key views the commit text held in facts, which outlives this map.
      remote_index[{ref.commit, std::move(split->second)}].push_back(std::move(split->first));
    }
  }

  LabelMaps maps;
  for (const auto& ref : facts.refs) {
    switch (ref.kind) {
      case RefKind::tag:
        if (!view.show_tags) continue;
        maps.labels[ref.commit].push_back(plain_label(ref.kind, ref.name));
        break;
      case RefKind::remote_branch: {
        if (!view.show_remotes) continue;
        // A remote branch at the same commit as the local branch of that name is shown as one
        // of the local label's remotes instead of a label of its own.
        if (auto split = split_remote(ref.name, facts.remotes)) {
          auto local = local_commit.find(split->second);
          if (local != local_commit.end() && local->second == ref.commit) continue;
        }
        maps.labels[ref.commit].push_back(plain_label(ref.kind, ref.name));
        break;
      }
      case RefKind::branch: {
        RefLabel label;
        label.kind = repo::RefKind::branch;
        label.name = ref.name;
        auto remotes = remote_index.find({ref.commit, ref.name});
        if (remotes != remote_index.end()) {
          label.remotes = remotes->second;
          // Sorting makes the remotes list independent of ref order.
          std::sort(label.remotes.begin(), label.remotes.end());
        }
        label.current = facts.head.branch == ref.name;
        for (const auto& worktree : facts.worktrees) {
          if (worktree.branch == ref.name) {
            label.worktree_path = worktree.path;
            break;
          }
        }
        label.upstream = ref.upstream;
        label.ahead = ref.ahead;
        label.behind = ref.behind;
        maps.labels[ref.commit].push_back(std::move(label));
        break;
      }
    }
  }
  for (const auto& stash : facts.stashes) {
    // Stashes ignore showTags and showRemotes; only the callback filters them.
    if (!is_shown_stash(stash.hash)) continue;
    RefLabel label;
    label.kind = repo::RefKind::stash;
    label.name = stash.selector;
    maps.labels[stash.hash].push_back(std::move(label));
  }
  for (auto& [hash, labels] : maps.labels) {
    // Stable, so equal labels keep their insertion order: refs by ref order, stashes by stash-list
    // order.
    std::stable_sort(labels.begin(), labels.end(), label_before);
  }
  for (const auto& worktree : facts.worktrees) {
    // A worktree on a branch already shows on that branch's label, and one with neither branch nor
    // head is skipped.
    if (!worktree.branch && worktree.head) maps.detached[*worktree.head].push_back(worktree.path);
  }
  return maps;
}

}  // namespace vyn::repo::state

// The history model of one open repository: the facts last read from git, the view options,
// the commits loaded so far in git's order with their lanes, the ref labels, the uncommitted row
// and the stash rows, and the indexes behind row, find and search requests. RepoState has no
// locks: the repository's slot lock is held by the caller (write lock for the non-const
// methods, read lock for the const ones, which may then run concurrently).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/git/log.h"
#include "core/graph/row_layouts.h"
#include "core/repo/commit_store.h"
#include "core/repo/facts.h"
#include "core/repo/graph_row.h"
#include "core/repo/hash_pool.h"
#include "core/repo/labels.h"
#include "core/repo/view_options.h"

namespace vyn::repo {

// The pseudo-hash of the uncommitted row.
inline constexpr std::string_view kUncommittedHash = "UNCOMMITTED";

// A row request returns at most this many rows, whatever it asks for.
inline constexpr std::uint32_t kMaxRowsPerPage = 1000;

// What RepoState::update did; the numbers are the ones the callers know.
enum class UpdateResult : std::uint8_t {
  unchanged = 0,     // nothing differs; the new values were dropped
  facts_changed = 1, // stored, and every row stays as it was
  rows_changed = 2,  // labels rebuilt, the uncommitted row moved or stash rows spliced
};

class RepoState {
 public:
  // An empty model: no commits yet, the uncommitted row when the facts call for one.
  RepoState(RepoFacts facts, ViewOptions view, std::uint64_t generation);

  // git's log arguments for this view: the history reader's, plus every stash's hash before
  // the final "--" when stashes are shown without a branch filter.
  std::vector<std::string> log_args() const;

  // Makes room for a history the size of `like`'s, so that loading this model up to that size
  // does no large reallocation (each would hold the slot lock while it copies).
  void reserve_like(const RepoState& like);

  // Appends one page of git's log. True when every row was laid out again (the uncommitted
  // row appeared), so rows a client holds are invalid.
  bool append(std::vector<git::log::Commit> page);

  // At the end of a load with a branch filter: splices in the stashes whose base commit has
  // arrived since. True when the stash rows changed.
  bool log_read();

  // Whether new facts and view need a freshly loaded model, rather than update().
  bool needs_reload(const RepoFacts& facts, const ViewOptions& view, bool loading) const;

  // Absorbs new facts and view in place; only after needs_reload() said false. The caller
  // advances the generation on rows_changed.
  UpdateResult update(RepoFacts facts, ViewOptions view);

  // Rows start .. start + count - 1, at most kMaxRowsPerPage of them; none beyond the end.
  // The caller compares the request's generation first.
  std::vector<GraphRow> rows(std::uint32_t start, std::uint32_t count) const;

  // The row of a commit (or of "UNCOMMITTED"), when it is loaded.
  std::optional<std::uint32_t> find_row(std::string_view hash) const;

  // Rows whose hash starts with the query (4 or more hex digits), or whose subject, author
  // name or a label's name contains it, ignoring case; ascending. Never the uncommitted row.
  std::vector<std::uint32_t> search(std::string_view query) const;

  // The arguments of git's message search for `query`; nothing for an empty query or when
  // there is nothing to read the history from.
  std::optional<std::vector<std::string>> body_search_args(std::string_view query) const;

  // Whether the history has anything to be read from (a load is worth starting).
  bool has_tips() const;

  // ---- for snapshots and the repository manager ----
  const RepoFacts& facts() const { return facts_; }
  const ViewOptions& view() const { return view_; }
  std::uint64_t generation() const { return generation_; }
  void set_generation(std::uint64_t generation) { generation_ = generation; }
  // Rows, the uncommitted row included.
  std::uint32_t row_count() const { return static_cast<std::uint32_t>(layouts_.size()); }
  // The widest lane handed out since the rows were last laid out from the top.
  std::uint16_t max_lane() const { return layouts_.widest_lane(); }
  // HEAD's commit when row 0 is the uncommitted row.
  const std::optional<std::string>& uncommitted() const { return uncommitted_; }
  std::size_t commit_count() const { return commits_.size(); }
  bool is_shown_stash(const std::string& hash) const { return stash_parent_.contains(hash); }
  // The visible tips of the stored facts and view (see state::visible_tips).
  const std::vector<std::string>& tips() const { return tips_; }
  // Bytes held by the commit storage, layouts and indexes (for measurements).
  std::size_t memory_bytes() const;

 private:
  // The uncommitted row's parent by the rule of the current facts, view and loaded commits.
  std::optional<std::string> uncommitted_parent() const;
  bool loaded(std::string_view hash) const;
  std::vector<const git::stash::StashEntry*> shown_stashes() const;
  void rebuild_stash_maps();
  // The hashes of the stashes shown as rows now.
  std::unordered_set<std::string> shown_stash_hashes() const;
  void splice_stashes(const std::unordered_set<std::string>& shown_before);
  void relayout();
  void rebuild_labels();
  GraphRow commit_row(std::size_t commit, std::uint32_t index,
                      const graph::RowLayout& layout) const;

  RepoFacts facts_;
  ViewOptions view_;
  std::vector<std::string> tips_;  // visible tips of facts_ and view_
  HashPool hashes_;
  CommitStore commits_;        // loaded commits in row order; stash rows keep one parent
  graph::RowLayouts layouts_;  // one per row, the uncommitted row included
  std::optional<std::string> uncommitted_;
  NodeId uncommitted_parent_id_ = graph::kNoNode;
  LabelMaps labels_;
  std::unordered_map<std::string, std::string> stash_parent_;  // shown stash → first parent
  std::unordered_set<std::string> hidden_;  // the shown stashes' index and untracked commits
  std::unordered_map<NodeId, NodeId> stash_parent_ids_;  // the same two, by id
  std::unordered_set<NodeId> hidden_ids_;
  std::uint64_t generation_ = 0;
};

}  // namespace vyn::repo

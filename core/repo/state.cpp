/*
 * RepoState holds one loaded history model: the facts and normalized view it was built from, the
 * interned hash pool, the commit store, lane layouts and ref labels. Construction derives visible
 * tips, stash maps, layouts and labels in that order, each step reading the ones before. Pages of
 * log output arrive through append, and log_read works out again which stashes show under a branch
 * filter and splices them in. update takes new facts in place and reports whether rows, only
 * facts, or nothing changed; needs_reload says when rows cannot be patched and a fresh load is
 * needed. Queries put an optional uncommitted row at index 0, so a commit's row index is its store
 * index plus that offset.
 */
#include "core/repo/state.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/repo/text_match.h"
#include "core/text.h"
#include "core/repo/view_rules.h"

namespace vyn::repo {

namespace {

using git::stash::StashEntry;

// The uncommitted row's node in the lane layout; never an id of the hash pool.
constexpr NodeId kUncommittedNode = 0xFFFFFFFEu;

// Compares only path, head and branch, in order; changes to a worktree's other fields do not count
// as a change to the rows' input.
bool same_worktree_identity(const std::vector<git::worktrees::WorktreeEntry>& a,
                            const std::vector<git::worktrees::WorktreeEntry>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.path == y.path && x.head == y.head && x.branch == y.branch;
  });
}

// Precondition: `sorted` is in ascending order. std::less<> compares string_view with string
// without building a string.
bool contains_sorted(const std::vector<std::string>& sorted, std::string_view value) {
  return std::binary_search(sorted.begin(), sorted.end(), value, std::less<>{});
}

// Queries of fewer than four characters, such as "abc", are searched only as text, never as hash
// prefixes.
bool is_hex_query(std::string_view query) {
  return query.size() >= 4 && text::is_hex_id(query);
}

// Removes every copy of the value, not just the first.
void erase_all(std::vector<std::string>& args, std::string_view value) {
  std::erase_if(args, [&](const std::string& arg) { return arg == value; });
}

}  // namespace

// With the store still empty, a branch filter shows no stash, since no base is loaded yet. Without
// a filter every stash is shown from the start.
RepoState::RepoState(RepoFacts facts, ViewOptions view, std::uint64_t generation)
    : facts_(std::move(facts)), generation_(generation) {
  view_ = state::normalize_view(std::move(view), facts_);
  tips_ = state::visible_tips(facts_, view_);
  rebuild_stash_maps();
  relayout();
  rebuild_labels();
}

// ---- rules ----

bool RepoState::loaded(std::string_view hash) const {
  // A hash that was never interned cannot be loaded.
  auto id = hashes_.find(hash);
  return id && commits_.loaded(*id);
}

std::optional<std::string> RepoState::uncommitted_parent() const {
  const auto& status = facts_.status;
  // A clean tree gets no uncommitted row, and neither does an unborn HEAD without a hash.
  if (status.changed == 0 && status.untracked == 0 && status.conflicted == 0) return std::nullopt;
  if (!facts_.head.hash) return std::nullopt;
  const std::string& head = *facts_.head.hash;
  // Without a branch filter a dirty HEAD always gets the row. Under a filter it needs HEAD's
  // commit loaded or among the visible tips: filtering to one branch while HEAD is elsewhere and
  // not loaded gives no row.
  if (!view_.branches || loaded(head) || contains_sorted(tips_, head)) return head;
  return std::nullopt;
}

std::vector<const StashEntry*> RepoState::shown_stashes() const {
  std::vector<const StashEntry*> shown;
  if (!view_.show_stashes) return shown;
  for (const StashEntry& stash : facts_.stashes) {
    // Under a filter a stash joins once its base commit is loaded; a stash commit that is
    // loaded as part of the filtered history itself stays an ordinary row.
    if (!view_.branches || (loaded(stash.first_parent) &&
                            (!loaded(stash.hash) || stash_parent_.contains(stash.hash)))) {
      shown.push_back(&stash);
    }
  }
  return shown;
}

// The shown set is read from stash_parent_'s keys, which rebuild_stash_maps fills only with shown
// stashes.
std::unordered_set<std::string> RepoState::shown_stash_hashes() const {
  std::unordered_set<std::string> hashes;
  for (const auto& [hash, parent] : stash_parent_) hashes.insert(hash);
  return hashes;
}

void RepoState::rebuild_stash_maps() {
  const auto shown = shown_stashes();  // before clearing: it asks which stashes were shown
  stash_parent_.clear();
  hidden_.clear();
  stash_parent_ids_.clear();
  hidden_ids_.clear();
  // Each shown stash maps to its first parent, both as text and as pool ids.
  for (const StashEntry* stash : shown) {
    stash_parent_.emplace(stash->hash, stash->first_parent);
    stash_parent_ids_.emplace(hashes_.intern(stash->hash), hashes_.intern(stash->first_parent));
    // The second and third parents go into hidden_, so append skips those commits and the stash
    // keeps a single parent edge.
    for (const auto* extra : {&stash->second_parent, &stash->third_parent}) {
      if (!*extra) continue;
      hidden_.insert(**extra);
      hidden_ids_.insert(hashes_.intern(**extra));
    }
  }
}

// Layouts are rebuilt from nothing: the uncommitted node first, then every stored commit in store
// order, matching row order.
void RepoState::relayout() {
  uncommitted_ = uncommitted_parent();
  layouts_.reset();
  if (uncommitted_) {
    // The parent id lives in a member, because rows builds the same one-element span from it
    // later.
    uncommitted_parent_id_ = hashes_.intern(*uncommitted_);
    layouts_.push(kUncommittedNode, std::span<const NodeId>(&uncommitted_parent_id_, 1));
  }
  for (std::size_t i = 0; i < commits_.size(); ++i) {
    layouts_.push(commits_.id(i), commits_.parents(i));
  }
}

void RepoState::rebuild_labels() {
  // The predicate tells build_labels which hashes are shown stash rows.
  labels_ = state::build_labels(facts_, view_, [this](const std::string& hash) {
    return stash_parent_.contains(hash);
  });
}

// Cuts out rows of stashes in `shown_before` that are no longer shown, then inserts each newly
// shown stash whose base is present. Everything goes through a single reorder of the commit store.
void RepoState::splice_stashes(const std::unordered_set<std::string>& shown_before) {
  std::unordered_set<NodeId> removed;
  for (const std::string& hash : shown_before) {
    if (stash_parent_.contains(hash)) continue;
    if (auto id = hashes_.find(hash); id && commits_.loaded(*id)) removed.insert(*id);
  }
  // `order` entries below CommitStore::kExtraBase are indexes into the current store; entries from
  // kExtraBase upward index `extra`, the new stash rows.
  std::vector<std::uint32_t> order;
  order.reserve(commits_.size() + facts_.stashes.size());
  for (std::size_t i = 0; i < commits_.size(); ++i) {
    if (!removed.contains(commits_.id(i))) order.push_back(static_cast<std::uint32_t>(i));
  }

  // Every stash of the list, shown or not: a stash commit that a filtered history loaded as an
  // ordinary row still ranks by its place in the list when commit times tie.
  std::unordered_map<NodeId, std::size_t> list_position;
  for (std::size_t i = 0; i < facts_.stashes.size(); ++i) {
    list_position.try_emplace(hashes_.intern(facts_.stashes[i].hash), i);
  }

  std::vector<StoredCommit> extra;
  std::unordered_set<NodeId> inserted;
  // These lambdas let the placement loop read ids and times from either kind of entry.
  auto entry_id = [&](std::uint32_t e) {
    return e >= CommitStore::kExtraBase ? extra[e - CommitStore::kExtraBase].id : commits_.id(e);
  };
  auto entry_time = [&](std::uint32_t e) {
    return e >= CommitStore::kExtraBase ? extra[e - CommitStore::kExtraBase].commit_time
                                        : commits_.commit_time(e);
  };
  auto present = [&](NodeId id) {
    return (commits_.loaded(id) && !removed.contains(id)) || inserted.contains(id);
  };

  // All insertions go into one order, and the commit storage and its hash index are rebuilt
  // once at the end, however many stashes arrive.
  for (std::size_t i = 0; i < facts_.stashes.size(); ++i) {
    const StashEntry& stash = facts_.stashes[i];
    if (!stash_parent_.contains(stash.hash)) continue;
    const NodeId id = hashes_.intern(stash.hash);
    const NodeId parent = hashes_.intern(stash.first_parent);
    // Skipped: a stash that is already a row, or whose base is neither loaded nor just inserted,
    // since it would have no row to sit above.
    if (present(id) || !present(parent)) continue;
    // Walks down from the top and stops at the base or at the first older row. With rows timed 50,
    // 40, 30 and a stash at 45, it passes 50 and goes just above 40.
    std::size_t at = 0;
    for (; at < order.size(); ++at) {
      const std::uint32_t e = order[at];
      if (entry_id(e) == parent) break;  // no earlier place: directly above its base
      const std::int64_t time = entry_time(e);
      if (time < stash.commit_time) break;
      if (time == stash.commit_time) {
        auto other = list_position.find(entry_id(e));
        // On equal times only a stash later in the list yields its place. A stash at position 1
        // tying with the row of stash 3 goes above it; an ordinary commit at the same time stays
        // above.
        if (other != list_position.end() && other->second > i) break;
      }
    }
    extra.push_back(StoredCommit{id, {parent}, stash.author_name, stash.author_email,
                                 stash.author_time, stash.commit_time, stash.subject});
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(at),
                 CommitStore::kExtraBase + static_cast<std::uint32_t>(extra.size() - 1));
    inserted.insert(id);
  }
  // Rows and the hash index are rebuilt once, here, however many stashes arrived.
  commits_.reorder(order, extra);
}

// ---- loading ----

std::vector<std::string> RepoState::log_args() const {
  // Remote branch names are passed in the facts' order, for git::log::log_args to build the
  // arguments from.
  std::vector<std::string> remote_branches;
  for (const auto& ref : facts_.refs) {
    if (ref.kind == git::refs::RefKind::remote_branch) remote_branches.push_back(ref.name);
  }
  std::vector<std::string> args = git::log::log_args(view_, remote_branches);
  // Without a branch filter, shown stashes become extra revisions to log. They are inserted before
  // the final argument so that argument stays last; empty args get none.
  if (view_.show_stashes && !view_.branches && !args.empty()) {
    std::vector<std::string> stashes;
    for (const StashEntry& stash : facts_.stashes) stashes.push_back(stash.hash);
    args.insert(args.end() - 1, stashes.begin(), stashes.end());
  }
  return args;
}

// Pre-sizes the hash pool and commit store from another model's sizes.
void RepoState::reserve_like(const RepoState& like) {
  hashes_.reserve_like(like.hashes_);
  commits_.reserve_like(like.commits_);
}

bool RepoState::append(std::vector<git::log::Commit> page) {
  // Every hash of the page is interned in one pass first (a commit's, then its parents'), so
  // the pool can overlap its lookups.
  std::vector<std::string_view> texts;
  texts.reserve(page.size() * 2);
  for (const git::log::Commit& commit : page) {
    texts.push_back(commit.hash);
    texts.insert(texts.end(), commit.parents.begin(), commit.parents.end());
  }
  std::vector<NodeId> interned;
  // `interned` holds, for each commit in page order, its id followed by its parents' ids.
  hashes_.intern_all(texts, interned);

  // `next` steps through that layout: a merge with two parents takes three slots.
  std::size_t next = 0;
  for (const git::log::Commit& commit : page) {
    const NodeId id = interned[next];
    const std::span<const NodeId> parents(interned.data() + next + 1, commit.parents.size());
    next += 1 + commit.parents.size();
    // Already-loaded commits and a stash's second and third parents are skipped; the emptiness
    // checks avoid a hash lookup when nothing is stored.
    if (commits_.loaded(id) || (!hidden_ids_.empty() && hidden_ids_.contains(id))) continue;
    auto stash = stash_parent_ids_.empty() ? stash_parent_ids_.end() : stash_parent_ids_.find(id);
    // A shown stash commit is stored and laid out with only its first parent.
    const std::span<const NodeId> stored =
        stash != stash_parent_ids_.end() ? std::span<const NodeId>(&stash->second, 1) : parents;
    layouts_.push(id, stored);
    commits_.append(id, stored, commit.author_name, commit.author_email, commit.author_time,
                    commit.commit_time, commit.subject);
  }
  // Returns true only when this page made the uncommitted row appear, as when HEAD's commit
  // arrives under a filter. The full relayout is needed because the new row sits above every
  // laid-out one.
  if (!uncommitted_ && uncommitted_parent()) {
    relayout();
    return true;
  }
  return false;
}

// Has work only under a branch filter. Stashes whose base has been loaded since the last rebuild
// now show; the result says whether rows changed.
bool RepoState::log_read() {
  if (!view_.branches) return false;
  const std::unordered_set<std::string> before = shown_stash_hashes();
  rebuild_stash_maps();
  if (before == shown_stash_hashes()) return false;
  splice_stashes(before);
  relayout();
  rebuild_labels();
  return true;
}

// ---- absorbing new facts ----

bool RepoState::needs_reload(const RepoFacts& facts, const ViewOptions& view_in,
                             bool loading) const {
  // The new facts are judged under their own normalized view, the way update would store them.
  const ViewOptions view = state::normalize_view(view_in, facts);
  const std::vector<std::string> new_tips = state::visible_tips(facts, view);
  // A tip that is no longer visible would leave its history in the rows, so any lost tip forces a
  // reload.
  for (const std::string& tip : tips_) {
    if (!contains_sorted(new_tips, tip)) return true;
  }
  std::unordered_set<std::string_view> old_stashes;
  if (view_.show_stashes && !view_.branches) {
    for (const StashEntry& stash : facts_.stashes) old_stashes.insert(stash.hash);
  }
  // A new tip that is already loaded, or was an old stash revision, adds nothing: a new branch at
  // a loaded commit needs no reload.
  for (const std::string& tip : new_tips) {
    if (!contains_sorted(tips_, tip) && !old_stashes.contains(tip) && !loaded(tip)) return true;
  }

  std::vector<const StashEntry*> added;
  std::unordered_set<std::string_view> new_stashes;
  // Stash changes count only when stashes are logged as revisions. The old set follows the old
  // view and the new set the new one, so switching the view shows up as added or removed stashes.
  if (view.show_stashes && !view.branches) {
    for (const StashEntry& stash : facts.stashes) {
      new_stashes.insert(stash.hash);
      if (!old_stashes.contains(stash.hash)) added.push_back(&stash);
    }
  }
  std::vector<std::string_view> removed;
  for (std::string_view hash : old_stashes) {
    if (!new_stashes.contains(hash)) removed.push_back(hash);
  }
  if (added.empty() && removed.empty()) return false;
  // While a load runs, every stash change is left to a new load.
  if (loading) return true;

  // An added stash can be spliced only if it is not already a row, not a tip, and its base is
  // loaded.
  const bool ok = std::all_of(added.begin(), added.end(), [&](const StashEntry* stash) {
    return !loaded(stash->hash) && !contains_sorted(new_tips, stash->hash) &&
           loaded(stash->first_parent);
  });
  // With only additions, a reload is needed exactly when one of them cannot be spliced.
  if (removed.empty()) return !ok;
  for (std::string_view hash : removed) {
    // A removed stash can be cut only if it is loaded and is not a visible tip in the new facts.
    if (!loaded(hash) || contains_sorted(new_tips, hash)) return true;
  }
  if (!ok) return true;

  // A dropped stash row can only be cut out when nothing else needed it, and every other
  // loaded commit is still reachable from what the new facts show.
  std::vector<char> reached(commits_.size(), 0);
  std::vector<std::uint32_t> stack;
  auto reach = [&](std::string_view hash) {
    auto id = hashes_.find(hash);
    if (!id) return;
    std::uint32_t at = commits_.index_of(*id);
    if (at != CommitStore::kNotLoaded && !reached[at]) {
      reached[at] = 1;
      stack.push_back(at);
    }
  };
  for (const std::string& tip : new_tips) reach(tip);
  for (const StashEntry& stash : facts.stashes) {
    if (new_stashes.contains(stash.hash)) reach(stash.hash);
  }
  for (const StashEntry* stash : added) reach(stash->first_parent);
  while (!stack.empty()) {
    const std::uint32_t at = stack.back();
    stack.pop_back();
    for (NodeId parent : commits_.parents(at)) {
      const std::uint32_t p = commits_.index_of(parent);
      if (p != CommitStore::kNotLoaded && !reached[p]) {
        reached[p] = 1;
        stack.push_back(p);
      }
    }
  }
  std::vector<char> is_removed(commits_.size(), 0);
  for (std::string_view hash : removed) {
    // Each removed hash passed the loaded check above, so find and index_of succeed here.
    const std::uint32_t at = commits_.index_of(*hashes_.find(hash));
    // A removed stash still reached from elsewhere is some other history's commit and cannot be
    // cut.
    if (reached[at]) return true;
    is_removed[at] = 1;
  }
  for (std::size_t i = 0; i < commits_.size(); ++i) {
    // Any other unreachable commit would linger in the rows after the cut, so a reload is needed.
    if (!reached[i] && !is_removed[i]) return true;
  }
  return false;
}

UpdateResult RepoState::update(RepoFacts facts, ViewOptions view_in) {
  // The rows' input is view, head, refs, remotes and worktree identity; status, stashes and other
  // worktree fields are checked separately.
  ViewOptions view = state::normalize_view(std::move(view_in), facts);
  const bool same_rows_input = view == view_ && facts.head == facts_.head &&
                               facts.refs == facts_.refs && facts.remotes == facts_.remotes &&
                               same_worktree_identity(facts.worktrees, facts_.worktrees);
  // When nothing at all differs, the model is left untouched.
  if (same_rows_input && facts.worktrees == facts_.worktrees && facts.status == facts_.status &&
      facts.in_progress == facts_.in_progress && facts.stashes == facts_.stashes) {
    return UpdateResult::unchanged;
  }

  // Copies, not pointers, because facts_ is replaced just below.
  std::vector<StashEntry> shown_before;
  for (const StashEntry& stash : facts_.stashes) {
    if (stash_parent_.contains(stash.hash)) shown_before.push_back(stash);
  }
  facts_ = std::move(facts);
  view_ = std::move(view);
  // Same rows input, same shown stashes and the same uncommitted parent means only facts changed,
  // such as a file count while the tree stays dirty.
  if (same_rows_input) {
    const auto shown_after = shown_stashes();
    const bool same_stashes = std::equal(
        shown_before.begin(), shown_before.end(), shown_after.begin(), shown_after.end(),
        [](const StashEntry& a, const StashEntry* b) { return a == *b; });
    if (same_stashes && uncommitted_parent() == uncommitted_) return UpdateResult::facts_changed;
  } else {
    // Otherwise tips are worked out again for the new refs and view.
    tips_ = state::visible_tips(facts_, view_);
  }

  const std::unordered_set<std::string> before = shown_stash_hashes();
  rebuild_stash_maps();
  // A changed shown-stash set needs a splice plus relayout. When only the uncommitted row
  // appeared, vanished or moved, a relayout is enough.
  if (before != shown_stash_hashes()) {
    splice_stashes(before);
    relayout();
  } else if (uncommitted_parent() != uncommitted_) {
    relayout();
  }
  // Labels follow refs, view and stash rows, so they are rebuilt on every rows change.
  rebuild_labels();
  return UpdateResult::rows_changed;
}

// ---- queries ----

GraphRow RepoState::commit_row(std::size_t commit, std::uint32_t index,
                               const graph::RowLayout& layout) const {
  GraphRow row;
  row.index = index;
  const NodeId id = commits_.id(commit);
  hashes_.append_text(id, row.hash);
  // A commit shows as a stash row exactly when it is a shown stash.
  row.kind = stash_parent_ids_.contains(id) ? RowKind::stash : RowKind::commit;
  const auto parents = commits_.parents(commit);
  row.parents.reserve(parents.size());
  for (NodeId parent : parents) row.parents.push_back(hashes_.text(parent));
  row.author = commits_.author(commit);
  row.email = commits_.email(commit);
  row.time = commits_.author_time(commit);
  row.subject = commits_.subject(commit);
  row.lane = layout.lane;
  row.color = layout.color;
  row.edges = layout.edges;
  if (auto labels = labels_.labels.find(row.hash); labels != labels_.labels.end()) {
    row.labels = labels->second;
  }
  // Comparing the optional with a string gives false when HEAD has no hash.
  row.is_head = facts_.head.hash == row.hash;
  row.is_merge = parents.size() > 1;
  if (auto detached = labels_.detached.find(row.hash); detached != labels_.detached.end()) {
    row.detached_worktrees = detached->second;
  }
  return row;
}

std::vector<GraphRow> RepoState::rows(std::uint32_t start, std::uint32_t count) const {
  // The range is clamped to the row count and to kMaxRowsPerPage. With 10 rows, start 8 and count
  // 5, rows 8 and 9 come back; the overflow check keeps start plus count within uint32.
  const std::uint32_t n = row_count();
  const std::uint32_t first = std::min(start, n);
  const std::uint32_t wanted = std::min(count, kMaxRowsPerPage);
  const std::uint32_t last =
      first > std::numeric_limits<std::uint32_t>::max() - wanted ? std::numeric_limits<std::uint32_t>::max()
                                                                 : first + wanted;
  const std::uint32_t end = std::min(n, last);
  std::vector<GraphRow> rows;
  // A start at or past the end gives an empty page.
  if (start >= end) return rows;

  // `input` maps a row index to its layout node and parents, with row 0 the uncommitted node when
  // present.
  const std::uint32_t offset = uncommitted_ ? 1 : 0;
  auto input = [&](std::size_t r) {
    if (r < offset) {
      return std::pair<NodeId, std::span<const NodeId>>(
          kUncommittedNode, std::span<const NodeId>(&uncommitted_parent_id_, 1));
    }
    return std::pair<NodeId, std::span<const NodeId>>(commits_.id(r - offset),
                                                      commits_.parents(r - offset));
  };
  std::vector<graph::RowLayout> layouts;
  layouts.reserve(end - first);
  layouts_.layouts(first, end, input, layouts);

  rows.reserve(end - first);
  for (std::uint32_t r = first; r < end; ++r) {
    graph::RowLayout& layout = layouts[r - first];
    // The uncommitted row always has index 0, the fixed kUncommittedHash and one parent, HEAD's
    // commit.
    if (r < offset) {
      GraphRow row;
      row.index = 0;
      row.kind = RowKind::uncommitted;
      row.hash = kUncommittedHash;
      row.parents = {*uncommitted_};
      row.subject = state::uncommitted_subject(facts_.status);
      row.lane = layout.lane;
      row.color = layout.color;
      row.edges = std::move(layout.edges);
      rows.push_back(std::move(row));
    } else {
      rows.push_back(commit_row(r - offset, r, layout));
    }
  }
  return rows;
}

// Unloaded or unknown hashes give none; kUncommittedHash gives 0 only while that row exists.
std::optional<std::uint32_t> RepoState::find_row(std::string_view hash) const {
  const std::uint32_t offset = uncommitted_ ? 1 : 0;
  if (hash == kUncommittedHash) {
    if (uncommitted_) return 0;
    return std::nullopt;
  }
  auto id = hashes_.find(hash);
  if (!id) return std::nullopt;
  const std::uint32_t at = commits_.index_of(*id);
  if (at == CommitStore::kNotLoaded) return std::nullopt;
  return at + offset;
}

std::vector<std::uint32_t> RepoState::search(std::string_view query) const {
  std::vector<std::uint32_t> found;
  // The query is trimmed and lowercased once; a blank query finds nothing.
  std::string lowered = state::lower_text(state::trim_space(query));
  if (lowered.empty()) return found;
  // The hash-prefix check is decided on the lowercased query, so uppercase hex matches too.
  const bool hash_like = is_hex_query(lowered);
  const state::QueryMatcher matcher(std::move(lowered));

  // Authors, labels and hash prefixes are each tested once, not once per commit: `marked`
  // holds the commits found through labels and hashes.
  std::vector<char> author_hit(commits_.author_count(), 0);
  for (std::uint32_t a = 0; a < author_hit.size(); ++a) {
    author_hit[a] = matcher.matches(commits_.author_name(a)) ? 1 : 0;
  }
  std::vector<char> marked(commits_.size(), 0);
  // Prefix hits may include interned hashes that are not loaded; only loaded ones are marked.
  if (hash_like) {
    for (NodeId id : hashes_.with_prefix(matcher.query())) {
      const std::uint32_t at = commits_.index_of(id);
      if (at != CommitStore::kNotLoaded) marked[at] = 1;
    }
  }
  for (const auto& [hash, labels] : labels_.labels) {
    auto id = hashes_.find(hash);
    if (!id || !commits_.loaded(*id)) continue;
    if (std::any_of(labels.begin(), labels.end(),
                    [&](const RefLabel& label) { return matcher.matches(label.name); })) {
      marked[commits_.index_of(*id)] = 1;
    }
  }

  const std::uint32_t offset = uncommitted_ ? 1 : 0;
  // Results are row indexes in ascending order, including the offset. The uncommitted row is never
  // a hit.
  for (std::size_t i = 0; i < commits_.size(); ++i) {
    if (marked[i] || author_hit[commits_.author_index(i)] ||
        matcher.matches(commits_.subject(i))) {
      found.push_back(static_cast<std::uint32_t>(i) + offset);
    }
  }
  return found;
}

std::optional<std::vector<std::string>> RepoState::body_search_args(
    std::string_view query) const {
  // None for a blank query or when nothing would be logged.
  const std::string_view trimmed = state::trim_space(query);
  if (trimmed.empty() || !has_tips()) return std::nullopt;
  std::vector<std::string> args = log_args();
  erase_all(args, "--date-order");
  erase_all(args, git::log::kFormat);
  erase_all(args, "-z");
  // An unborn HEAD has no revision, so "HEAD" is dropped from the arguments.
  if (!facts_.head.hash) erase_all(args, "HEAD");
  const std::vector<std::string> search = {"--format=%H", "--fixed-strings",
                                           "--regexp-ignore-case",
                                           "--grep=" + std::string(trimmed)};
  // The search options go before the final argument, keeping it last. For the query "  typo " the
  // grep argument is "--grep=typo".
  args.insert(args.empty() ? args.end() : args.end() - 1, search.begin(), search.end());
  return args;
}

bool RepoState::has_tips() const {
  // Without a branch filter, shown stashes alone give the log something to read.
  return !tips_.empty() || (!view_.branches && view_.show_stashes && !facts_.stashes.empty());
}

std::size_t RepoState::memory_bytes() const {
  // Only the pool, store and layouts are counted; facts, labels and stash maps are not.
  return hashes_.memory_bytes() + commits_.memory_bytes() + layouts_.memory_bytes();
}

}  // namespace vyn::repo

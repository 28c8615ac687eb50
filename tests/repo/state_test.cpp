/*
 * Tests RepoState, the history model. From RepoFacts (refs, HEAD, status, stashes, worktrees) and
 * ViewOptions it builds the log arguments, takes commits page by page through append(), and
 * answers rows, find_row, search and body_search_args. Commits are spoken of by short names that
 * h() turns into 40-digit ids, so expected orders are written as names and compared through ids().
 * Later tests hand changed facts to needs_reload() and then update(), which decide whether the
 * loaded rows can be adjusted in place or the log must be read again; update is only exercised
 * after needs_reload has said no.
 */
#include "core/repo/state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace vyn::repo {
namespace {

using git::refs::RefRecord;
using Kind = git::refs::RefKind;

// A 40-digit object id named after `name`, so tests can speak of commits by name.
std::string h(std::string_view name) {
  // The name's bytes are folded into a 64-bit state, then the state is mixed forty times and its
  // top four bits give one hex digit each round; the same name always gives the same id, so any
  // expected hash can be rebuilt from its name.
  std::uint64_t x = 1469598103934665603ull;
  for (char c : name) x = (x ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  std::string out;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 40; ++i) {
    x ^= x >> 29;
    x *= 0xbf58476d1ce4e5b9ull;
    out.push_back(kDigits[(x >> 60) & 0xF]);
  }
  return out;
}

// "c12" and the like. (Built by appending: g++ 12 warns wrongly about "c" + std::string.)
std::string numbered(char prefix, int i) {
  // numbered('c', 12) gives "c12".
  std::string name(1, prefix);
  name.append(std::to_string(i));
  return name;
}

// Author and commit time are equal, and an empty subject becomes the name, so names can also be
// found by subject search.
git::log::Commit commit(std::string_view name, std::initializer_list<std::string_view> parents,
                        std::int64_t time, std::string subject = "", std::string author = "Ann") {
  git::log::Commit c;
  c.hash = h(name);
  for (auto p : parents) c.parents.push_back(h(p));
  c.author_name = std::move(author);
  c.author_email = "ann@example.com";
  c.author_time = time;
  c.commit_time = time;
  c.subject = subject.empty() ? std::string(name) : std::move(subject);
  return c;
}

RefRecord ref_at(Kind kind, std::string name, std::string_view target) {
  RefRecord r;
  r.kind = kind;
  r.name = std::move(name);
  r.commit = h(target);
  return r;
}

git::stash::StashEntry stash(int n, std::string_view name, std::string_view base,
                             std::int64_t time) {
  git::stash::StashEntry s;
  s.hash = h(name);
  s.selector = "stash@{" + std::to_string(n) + "}";
  s.first_parent = h(base);
  // The helper commits are named name + "-index" and name + "-untracked", the same names
  // log_with_stash uses, so their ids match.
  s.second_parent = h(std::string(name) + "-index");
  s.third_parent = h(std::string(name) + "-untracked");
  s.author_name = "Ann";
  s.author_email = "ann@example.com";
  s.subject = "WIP on main";
  s.author_time = time;
  s.commit_time = time;
  return s;
}

// main: m3 - m2 - m1, topic: t1 off m2; HEAD on main.
RepoFacts main_and_topic() {
  RepoFacts facts;
  facts.refs = {ref_at(Kind::branch, "main", "m3"), ref_at(Kind::branch, "topic", "t1")};
  facts.head.branch = "main";
  facts.head.hash = h("m3");
  git::worktrees::WorktreeEntry main;
  main.path = "/repo";
  main.branch = "main";
  main.head = h("m3");
  main.is_main = true;
  facts.worktrees = {main};
  return facts;
}

// Listed as git would list them, newest first: m3 at 400, t1 at 350, m2 at 200, m1 at 100.
std::vector<git::log::Commit> main_and_topic_log() {
  return {commit("m3", {"m2"}, 400), commit("t1", {"m2"}, 350), commit("m2", {"m1"}, 200),
          commit("m1", {}, 100)};
}

std::vector<std::string> hashes_of(const std::vector<GraphRow>& rows) {
  std::vector<std::string> out;
  for (const GraphRow& r : rows) out.push_back(r.hash);
  return out;
}

std::vector<std::string> ids(std::initializer_list<std::string_view> names) {
  std::vector<std::string> out;
  // The uncommitted row's hash is the literal kUncommittedHash, not a hashed name, so it passes
  // through unchanged.
  for (auto n : names) out.push_back(n == kUncommittedHash ? std::string(n) : h(n));
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(RepoState, UncommittedRowStandsAboveHead) {
  RepoFacts facts = main_and_topic();
  facts.status.changed = 2;
  facts.status.untracked = 1;
  RepoState state(facts, {}, 1);
  // Before any commit is loaded, the dirty tree's row already counts as one.
  EXPECT_EQ(state.row_count(), 1u);
  // false: no row already laid out had to be laid out again.
  EXPECT_FALSE(state.append(main_and_topic_log()));

  auto rows = state.rows(0, 10);
  ASSERT_EQ(rows.size(), 5u);
  const GraphRow& u = rows[0];
  EXPECT_EQ(u.index, 0u);
  EXPECT_EQ(u.kind, RowKind::uncommitted);
  EXPECT_EQ(u.hash, "UNCOMMITTED");
  EXPECT_EQ(u.parents, ids({"m3"}));
  // Three is 2 changed plus 1 untracked.
  EXPECT_EQ(u.subject, "Uncommitted changes (3)");
  EXPECT_EQ(u.author, "");
  EXPECT_EQ(u.time, 0);
  EXPECT_EQ(u.edges, (std::vector<graph::Edge>{{0, 0, 0, graph::EdgeHalf::bottom}}));
  EXPECT_TRUE(u.labels.empty());
  EXPECT_FALSE(u.is_head);

  EXPECT_EQ(rows[1].hash, h("m3"));
  EXPECT_EQ(rows[1].index, 1u);
  EXPECT_TRUE(rows[1].is_head);
  EXPECT_EQ(rows[1].lane, 0);
  ASSERT_EQ(rows[1].labels.size(), 1u);
  EXPECT_EQ(rows[1].labels[0].name, "main");
  EXPECT_TRUE(rows[1].labels[0].current);
  EXPECT_EQ(rows[1].labels[0].worktree_path, "/repo");

  // Row numbers include the uncommitted row, so m1, the fourth commit, is at index 4.
  EXPECT_EQ(state.find_row(h("m3")), 1u);
  EXPECT_EQ(state.find_row(h("m1")), 4u);
  EXPECT_EQ(state.find_row("UNCOMMITTED"), 0u);
  EXPECT_EQ(state.find_row(h("nowhere")), std::nullopt);
  EXPECT_EQ(state.find_row("not a hash"), std::nullopt);
}

TEST(RepoState, UncommittedSubjectCountsChangedAndUntrackedOnly) {
  struct Case {
    std::uint32_t changed, untracked, conflicted;
    std::optional<std::string> subject;  // nothing: no uncommitted row
  };
  // Conflicts alone still give a row, with a count of 0. UINT32_MAX changed plus 7 untracked would
  // wrap to 6 in 32 bits, but the subject shows 4294967295: the count stops at the maximum.
  const std::vector<Case> cases = {
      {0, 0, 0, std::nullopt},
      {0, 0, 1, "Uncommitted changes (0)"},
      {5, 0, 0, "Uncommitted changes (5)"},
      {0xFFFFFFFFu, 7, 0, "Uncommitted changes (4294967295)"},
  };
  for (const Case& c : cases) {
    RepoFacts facts = main_and_topic();
    facts.status.changed = c.changed;
    facts.status.untracked = c.untracked;
    facts.status.conflicted = c.conflicted;
    RepoState state(facts, {}, 1);
    state.append(main_and_topic_log());
    auto rows = state.rows(0, 1);
    if (c.subject) {
      EXPECT_EQ(rows[0].kind, RowKind::uncommitted);
      EXPECT_EQ(rows[0].subject, *c.subject);
    } else {
      EXPECT_EQ(rows[0].hash, h("m3"));
    }
  }
  // With an unborn HEAD there is no commit to stand above, so no row appears even though a file
  // changed.
  RepoFacts unborn = main_and_topic();
  unborn.head.hash.reset();
  unborn.status.changed = 1;
  EXPECT_EQ(RepoState(unborn, {}, 1).uncommitted(), std::nullopt);
}

TEST(RepoState, BranchFilterDecidesTheUncommittedRow) {
  RepoFacts facts = main_and_topic();
  facts.status.changed = 1;
  ViewOptions topic;
  topic.branches = std::vector<std::string>{"topic"};

  // HEAD is not on topic's history: no uncommitted row.
  RepoState state(facts, topic, 1);
  EXPECT_FALSE(state.append({commit("t1", {"m2"}, 350), commit("m2", {"m1"}, 200),
                             commit("m1", {}, 100)}));
  EXPECT_EQ(hashes_of(state.rows(0, 10)), ids({"t1", "m2", "m1"}));

  // HEAD's commit is below topic's tip: the row appears once it is loaded, and every row is
  // laid out again (the caller then advances the generation).
  facts.head.hash = h("m2");
  RepoState later(facts, topic, 1);
  // Only t1 has arrived, so HEAD's m2 is not yet loaded and no relayout is needed.
  EXPECT_FALSE(later.append({commit("t1", {"m2"}, 350)}));
  EXPECT_TRUE(later.append({commit("m2", {"m1"}, 200), commit("m1", {}, 100)}));
  EXPECT_EQ(hashes_of(later.rows(0, 10)), ids({"UNCOMMITTED", "t1", "m2", "m1"}));
  EXPECT_EQ(later.rows(0, 10)[1].lane, 1);  // t1 moved aside for the uncommitted row

  // A filter whose tip is HEAD's commit shows the row from the start.
  facts.head.hash = h("m3");
  ViewOptions main;
  main.branches = std::vector<std::string>{"main"};
  // uncommitted() gives the commit the row stands above, here HEAD's m3.
  EXPECT_EQ(RepoState(facts, main, 1).uncommitted(), h("m3"));

  // A filter naming only a tag is no filter: everything is shown.
  facts.refs.push_back(ref_at(Kind::tag, "v1", "m1"));
  ViewOptions tag;
  tag.branches = std::vector<std::string>{"v1"};
  RepoState all(facts, tag, 1);
  EXPECT_EQ(all.view().branches, std::nullopt);
  // With no filter, every ref's target is a tip: m3, t1 and the tag's m1.
  EXPECT_EQ(all.tips(), sorted(ids({"m3", "t1", "m1"})));
}


// git lists a stash with its index and untracked-files commits when the stash is a tip.
std::vector<git::log::Commit> log_with_stash() {
  // The stash is listed with its three parents, ahead of both helper commits.
  return {commit("s0", {"m3", "s0-index", "s0-untracked"}, 500, "WIP on main"),
          commit("s0-index", {"m3"}, 500, "index on main"),
          commit("s0-untracked", {}, 500, "untracked files on main"), commit("m3", {"m2"}, 400),
          commit("t1", {"m2"}, 350), commit("m2", {"m1"}, 200), commit("m1", {}, 100)};
}

TEST(RepoState, StashRowHasOneParentAndHidesItsHelperCommits) {
  RepoFacts facts = main_and_topic();
  facts.stashes = {stash(0, "s0", "m3", 500)};
  RepoState state(facts, {}, 1);
  const auto args = state.log_args();
  ASSERT_GE(args.size(), 2u);
  // Stash hashes are passed last, just before the "--" separator.
  EXPECT_EQ(args[args.size() - 2], h("s0"));
  EXPECT_EQ(args.back(), "--");

  state.append(log_with_stash());
  auto rows = state.rows(0, 10);
  EXPECT_EQ(hashes_of(rows), ids({"s0", "m3", "t1", "m2", "m1"}));
  EXPECT_EQ(rows[0].kind, RowKind::stash);
  EXPECT_EQ(rows[0].parents, ids({"m3"}));
  EXPECT_FALSE(rows[0].is_merge);
  ASSERT_EQ(rows[0].labels.size(), 1u);
  EXPECT_EQ(rows[0].labels[0].name, "stash@{0}");
  EXPECT_EQ(rows[0].labels[0].kind, RefKind::stash);
  EXPECT_EQ(rows[1].kind, RowKind::commit);
  EXPECT_EQ(state.find_row(h("s0-index")), std::nullopt);

  // Stashes hidden from the view: no stash hashes in the arguments, no stash kind.
  ViewOptions no_stashes;
  no_stashes.show_stashes = false;
  RepoState plain(facts, no_stashes, 1);
  EXPECT_EQ(plain.log_args().back(), "--");
  // Without stashes the next-to-last argument is some other tip, not s0.
  EXPECT_NE(plain.log_args()[plain.log_args().size() - 2], h("s0"));
}

TEST(RepoState, UnderAFilterStashesJoinByCommitTimeOnceTheirBaseIsLoaded) {
  RepoFacts facts = main_and_topic();
  facts.stashes = {stash(0, "s0", "m2", 250), stash(1, "s1", "m2", 250),
                   stash(2, "s2", "m2", 380), stash(3, "s3", "t1", 360)};
  ViewOptions main;
  main.branches = std::vector<std::string>{"main"};
  RepoState state(facts, main, 1);
  // Under a filter the stashes are not read from the log; they are added afterwards.
  EXPECT_EQ(state.log_args().back(), "--");
  state.append({commit("m3", {"m2"}, 400), commit("m2", {"m1"}, 200), commit("m1", {}, 100)});
  // Three rows: the stashes are not spliced in while pages arrive.
  EXPECT_EQ(state.row_count(), 3u);

  // true: finishing the read spliced stashes in.
  EXPECT_TRUE(state.log_read());
  // s3's base t1 is not on main's history: it stays hidden, with no label.
  auto rows = state.rows(0, 10);
  // Stashes go in by commit time above their base: s2 (380) sits between m3 (400) and m2, while s0
  // and s1, both at 250, keep their list order.
  EXPECT_EQ(hashes_of(rows), ids({"m3", "s2", "s0", "s1", "m2", "m1"}));
  EXPECT_EQ(rows[1].kind, RowKind::stash);
  EXPECT_EQ(rows[1].parents, ids({"m2"}));
  EXPECT_EQ(state.find_row(h("s1")), 3u);
  EXPECT_EQ(state.find_row(h("m2")), 4u);
  EXPECT_EQ(state.find_row(h("s3")), std::nullopt);
  // A hidden stash is not found even by its own selector.
  EXPECT_TRUE(state.search("stash@{3}").empty());
  // Lanes follow the spliced rows: the stashes branch off m2's lane.
  EXPECT_EQ(rows[1].lane, 1);

  // A second call has nothing left to splice.
  EXPECT_FALSE(state.log_read());
}

TEST(RepoState, RowsArePagedAtMostAThousandAtATime) {
  RepoFacts facts;
  facts.refs = {ref_at(Kind::branch, "main", "c0")};
  facts.head.hash = h("c0");
  RepoState state(facts, {}, 1);
  std::vector<git::log::Commit> page;
  for (int i = 0; i < 1200; ++i) {
    // Times fall with i, so list order is time order.
    page.push_back(commit(numbered('c', i), {}, 10000 - i));
    // Each commit's parent is the next one; c1199 is the root.
    if (i + 1 < 1200) page.back().parents = {h(numbered('c', i + 1))};
  }
  state.append(std::move(page));
  struct Case {
    std::uint32_t start, count;
    std::size_t size;
  };
  // Expected sizes: a 1000-row cap on 5000; the last 100 rows from 1100; one row from 1199 even
  // with a maximal count, with no overflow; nothing at or past the end, at a maximal start, or for
  // a count of zero.
  const std::vector<Case> cases = {{0, 5000, 1000},          {1100, 1000, 100},
                                   {1199, 0xFFFFFFFFu, 1},   {1200, 1, 0},
                                   {5000, 10, 0},            {0xFFFFFFFFu, 0xFFFFFFFFu, 0},
                                   {10, 0, 0}};
  for (const Case& c : cases) {
    auto rows = state.rows(c.start, c.count);
    ASSERT_EQ(rows.size(), c.size) << c.start << "+" << c.count;
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].index, c.start + i);
  }
}

TEST(RepoState, PagesAgreeWithOneLongRead) {
  // Branchy history across several layout checkpoints: every page equals the same rows read
  // in one go.
  RepoFacts facts;
  std::vector<git::log::Commit> log;
  const int n = 900;
  for (int i = 0; i < n; ++i) {
    const std::string name = numbered('c', i);
    git::log::Commit c = commit(name, {}, 100000 - i);
    if (i + 1 < n) c.parents.push_back(h(numbered('c', i + 1)));
    // Every 7th commit also merges five rows down and every 31st forty rows down, so lanes cross
    // over many rows.
    if (i % 7 == 0 && i + 5 < n) c.parents.push_back(h(numbered('c', i + 5)));
    if (i % 31 == 0 && i + 40 < n) c.parents.push_back(h(numbered('c', i + 40)));
    log.push_back(c);
    if (i % 50 == 0) facts.refs.push_back(ref_at(Kind::branch, numbered('b', i), name));
  }
  facts.head.hash = h("c0");
  // One untracked file adds the uncommitted row, hence n + 1 rows.
  facts.status.untracked = 1;
  RepoState state(facts, {}, 1);
  state.append(log);
  ASSERT_EQ(state.row_count(), static_cast<std::uint32_t>(n + 1));
  auto all = state.rows(0, 1000);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(n + 1));
  // Pages of 37 rows cut the history at points unrelated to where the model lays out, and each row
  // must equal the one from the single read.
  for (std::uint32_t start = 0; start < all.size(); start += 37) {
    auto page = state.rows(start, 37);
    for (std::size_t i = 0; i < page.size(); ++i) ASSERT_EQ(page[i], all[start + i]);
  }
  EXPECT_GT(state.max_lane(), 0);
}

TEST(RepoState, SearchMatchesHashPrefixesSubjectsAuthorsAndLabels) {
  RepoFacts facts;
  facts.refs = {ref_at(Kind::branch, "feature-Login", "c5")};
  facts.head.hash = h("c0");
  facts.status.changed = 1;  // an uncommitted row shifts row numbers by one
  RepoState state(facts, {}, 1);
  std::vector<git::log::Commit> log = {
      commit("c0", {"c1"}, 9, "Fix the parser"),
      commit("c1", {"c2"}, 8, "mentions abcd in passing"),
      commit("c2", {"c3"}, 7, "ABC in capitals"),
      commit("c3", {"c4"}, 6, "kein ÄRGER hier"),
      commit("c4", {"c5"}, 5, "by someone else", "Zoë Ångström"),
      commit("c5", {"c6"}, 4, "nothing"),
      commit("c6", {}, 3, "Kelvin: \u212a"),
  };
  // c2's id is made to start with "abcd", and c1's parent is changed to match, to test hash-prefix
  // matching.
  log[2].hash = "abcd" + std::string(36, '0');
  log[1].parents = {log[2].hash};
  // Set only to show that an email is not searched.
  log[4].author_email = "hidden@example.com";
  state.append(log);
  struct Case {
    std::string query;
    std::vector<std::uint32_t> rows;
  };
  const std::vector<Case> cases = {
      {"abcd", {2, 3}},          // row 3 by hash prefix, row 2 by subject
      {"ABCD", {2, 3}},          // case-folded before the hash test
      {"abc", {2, 3}},           // three digits: subjects only (row 3's own subject has ABC)
      {"  fix  ", {1}},          // trimmed
      {"\u00a0ärger\u3000", {4}},  // non-ASCII capitals in the text, Unicode spaces around
      {"ÄRGER", {4}},           // non-ASCII capitals in the query
      {"ångström", {5}},         // author name
      {"hidden", {}},            // the email is not searched
      {"login", {6}},            // label name
      {"kelvin: k", {7}},        // U+212A lower-cases to an ASCII k
      {"uncommitted", {}},       // never the uncommitted row
      {"   ", {}},
      {"", {}},
  };
  // With the uncommitted row first, c0 is row 1 and c6 is row 7.
  for (const Case& c : cases) EXPECT_EQ(state.search(c.query), c.rows) << c.query;
}

TEST(RepoState, MessageSearchArguments) {
  RepoFacts facts = main_and_topic();
  facts.stashes = {stash(0, "s0", "m3", 500)};
  RepoState state(facts, {}, 1);
  // The query is trimmed; HEAD and the stash hash are added to every ref group, and the text is
  // matched as a fixed string ignoring case.
  EXPECT_EQ(state.body_search_args("  fix bug \n"),
            (std::vector<std::string>{"log", "--encoding=UTF-8", "--branches", "--remotes", "--tags", "HEAD", h("s0"),
                                      "--format=%H", "--fixed-strings", "--regexp-ignore-case",
                                      "--grep=fix bug", "--"}));
  // A query that is only whitespace yields no arguments.
  EXPECT_EQ(state.body_search_args(" \t "), std::nullopt);

  RepoFacts unborn = facts;
  unborn.head.hash.reset();
  // Unborn: HEAD is left out but the stash is still read.
  EXPECT_EQ(RepoState(unborn, {}, 1).body_search_args("x"),
            (std::vector<std::string>{"log", "--encoding=UTF-8", "--branches", "--remotes", "--tags", h("s0"),
                                      "--format=%H", "--fixed-strings", "--regexp-ignore-case",
                                      "--grep=x", "--"}));

  ViewOptions topic;
  topic.branches = std::vector<std::string>{"topic"};
  // A filter replaces every ref group with the chosen branch's full ref and drops the stash.
  EXPECT_EQ(RepoState(facts, topic, 1).body_search_args("x"),
            (std::vector<std::string>{"log", "--encoding=UTF-8", "refs/heads/topic", "--format=%H", "--fixed-strings",
                                      "--regexp-ignore-case", "--grep=x", "--"}));

  RepoFacts empty;  // no refs, no HEAD, no stashes: nothing to read
  RepoState nothing(empty, {}, 1);
  EXPECT_FALSE(nothing.has_tips());
  EXPECT_EQ(nothing.body_search_args("x"), std::nullopt);
  // A stash alone counts as a tip.
  empty.stashes = {stash(0, "s0", "m3", 500)};
  EXPECT_TRUE(RepoState(empty, {}, 1).has_tips());
}

// A loaded model of main_and_topic(), with `change` applied to a copy of its facts.
struct Reload {
  std::string name;
  std::function<void(RepoFacts&)> change;
  bool needs_reload;
  // Checked only when needs_reload is false.
  UpdateResult update;  // when no reload is needed
};

TEST(RepoState, DecidesBetweenReloadAndUpdate) {
  // The expected answers: losing or moving a ref off a loaded tip, or a ref at an unloaded commit,
  // needs a reload. A new label on a loaded commit, a detached HEAD on one, an upstream count, or
  // the tree becoming clean changes rows. A locked worktree, or more changes on an already dirty
  // tree, changes facts only.
  const std::vector<Reload> cases = {
      {"nothing changed", [](RepoFacts&) {}, false, UpdateResult::unchanged},
      {"a branch whose commits are loaded is deleted",
       [](RepoFacts& f) { f.refs.pop_back(); }, true, UpdateResult::unchanged},
      {"a branch is created at a loaded commit",
       [](RepoFacts& f) { f.refs.push_back(ref_at(Kind::branch, "new", "m1")); }, false,
       UpdateResult::rows_changed},
      {"a branch is created at a commit not loaded",
       [](RepoFacts& f) { f.refs.push_back(ref_at(Kind::branch, "new", "elsewhere")); }, true,
       UpdateResult::unchanged},
      {"a branch moves to a loaded commit",
       [](RepoFacts& f) { f.refs[1].commit = h("m2"); }, true, UpdateResult::unchanged},
      {"a worktree becomes locked",
       [](RepoFacts& f) { f.worktrees[0].locked = true; }, false, UpdateResult::facts_changed},
      {"more files change while the tree is already dirty",
       [](RepoFacts& f) { f.status.changed = 9; }, false, UpdateResult::facts_changed},
      {"the tree becomes clean", [](RepoFacts& f) { f.status.changed = 0; }, false,
       UpdateResult::rows_changed},
      {"an upstream count changes", [](RepoFacts& f) { f.refs[0].ahead = 1; }, false,
       UpdateResult::rows_changed},
      {"HEAD is detached at a loaded commit",
       [](RepoFacts& f) {
         f.head.branch.reset();
         f.head.hash = h("m2");
       },
       false, UpdateResult::rows_changed},
  };
  for (const Reload& c : cases) {
    SCOPED_TRACE(c.name);
    RepoFacts facts = main_and_topic();
    facts.status.changed = 1;
    RepoState state(facts, {}, 1);
    state.append(main_and_topic_log());
    RepoFacts next = facts;
    c.change(next);
    // The third argument says whether a load is running; false here.
    EXPECT_EQ(state.needs_reload(next, {}, false), c.needs_reload);
    if (c.needs_reload) continue;
    EXPECT_EQ(state.update(next, {}), c.update);
    // Whatever the result, update stores the new facts.
    EXPECT_EQ(state.facts(), next);
  }
}

TEST(RepoState, UpdateMovesLabelsAndTheUncommittedRow) {
  RepoFacts facts = main_and_topic();
  RepoState state(facts, {}, 1);
  state.append(main_and_topic_log());
  facts.refs.push_back(ref_at(Kind::branch, "new", "m1"));
  ASSERT_EQ(state.update(facts, {}), UpdateResult::rows_changed);
  // The tree is clean, so there is no uncommitted row and row 3 is m1.
  EXPECT_EQ(state.rows(3, 1)[0].labels.at(0).name, "new");

  facts.status.untracked = 2;
  ASSERT_EQ(state.update(facts, {}), UpdateResult::rows_changed);
  EXPECT_EQ(hashes_of(state.rows(0, 10)), ids({"UNCOMMITTED", "m3", "t1", "m2", "m1"}));
  // The new uncommitted row pushes m1 from 3 to 4.
  EXPECT_EQ(state.find_row(h("m1")), 4u);

  // A view change that keeps the tips relabels in place: tags hidden.
  facts.refs.push_back(ref_at(Kind::tag, "v1", "m2"));
  ASSERT_FALSE(state.needs_reload(facts, {}, false));
  ASSERT_EQ(state.update(facts, {}), UpdateResult::rows_changed);
  // Row 3 is now m2, carrying only the tag v1.
  EXPECT_EQ(state.rows(3, 1)[0].labels.size(), 1u);
  ViewOptions no_tags;
  no_tags.show_tags = false;
  ASSERT_TRUE(state.needs_reload(facts, no_tags, false));  // m2 is no longer a tip
}

TEST(RepoState, StashChangesWithoutAFilterAreSplicedWhenNothingElseDependsOnThem) {
  RepoFacts facts = main_and_topic();
  facts.stashes = {stash(0, "s0", "m3", 500), stash(1, "s1", "m2", 300)};
  RepoState state(facts, {}, 1);
  auto log = log_with_stash();
  // s1 has only an index helper and sits after t1 by its time of 300.
  log.insert(log.begin() + 5, commit("s1", {"m2", "s1-index"}, 300, "WIP on topic"));
  log.insert(log.begin() + 6, commit("s1-index", {"m2"}, 300, "index"));
  state.append(log);
  ASSERT_EQ(hashes_of(state.rows(0, 10)), ids({"s0", "m3", "t1", "s1", "m2", "m1"}));

  // Dropping stash@{0}: stash@{1} becomes stash@{0}.
  RepoFacts dropped = facts;
  dropped.stashes = {stash(0, "s1", "m2", 300)};
  // While a load runs, any stash change asks for a reload.
  EXPECT_TRUE(state.needs_reload(dropped, {}, true));  // not while a load runs
  ASSERT_FALSE(state.needs_reload(dropped, {}, false));
  ASSERT_EQ(state.update(dropped, {}), UpdateResult::rows_changed);
  auto rows = state.rows(0, 10);
  // s0's row is cut out and s1 takes the selector stash@{0}.
  EXPECT_EQ(hashes_of(rows), ids({"m3", "t1", "s1", "m2", "m1"}));
  EXPECT_EQ(rows[2].labels.at(0).name, "stash@{0}");

  // A new stash on a loaded commit is spliced in by its time.
  RepoFacts pushed = dropped;
  // s2 on t1 at 360 goes above t1 (350) and below m3 (400).
  pushed.stashes.insert(pushed.stashes.begin(), stash(0, "s2", "t1", 360));
  pushed.stashes[1].selector = "stash@{1}";
  ASSERT_FALSE(state.needs_reload(pushed, {}, false));
  ASSERT_EQ(state.update(pushed, {}), UpdateResult::rows_changed);
  EXPECT_EQ(hashes_of(state.rows(0, 10)), ids({"m3", "s2", "t1", "s1", "m2", "m1"}));
  EXPECT_EQ(state.rows(1, 1)[0].kind, RowKind::stash);

  // A new stash whose base is not loaded needs a reload.
  RepoFacts unknown_base = pushed;
  // far-away was never loaded, so s9 has no base to be placed on.
  unknown_base.stashes.push_back(stash(2, "s9", "far-away", 50));
  EXPECT_TRUE(state.needs_reload(unknown_base, {}, false));

  // Hiding stashes removes their rows in place; showing them again puts them back.
  ViewOptions hidden;
  hidden.show_stashes = false;
  ASSERT_FALSE(state.needs_reload(pushed, hidden, false));
  ASSERT_EQ(state.update(pushed, hidden), UpdateResult::rows_changed);
  EXPECT_EQ(hashes_of(state.rows(0, 10)), ids({"m3", "t1", "m2", "m1"}));
  ASSERT_FALSE(state.needs_reload(pushed, {}, false));
  ASSERT_EQ(state.update(pushed, {}), UpdateResult::rows_changed);
  EXPECT_EQ(hashes_of(state.rows(0, 10)), ids({"m3", "s2", "t1", "s1", "m2", "m1"}));
}

TEST(RepoState, DroppedStashStillNeededElsewhereForcesAReload) {
  // m1's only child in the loaded history is the stash: dropping it would orphan m1.
  RepoFacts facts;
  facts.refs = {ref_at(Kind::branch, "main", "m2")};
  facts.head.hash = h("m2");
  facts.stashes = {stash(0, "s0", "old", 50)};
  RepoState state(facts, {}, 1);
  // old is loaded only as s0's parent, so s0 cannot be removed without leaving old with no child.
  state.append({commit("m2", {}, 200), commit("s0", {"old"}, 50), commit("old", {}, 10)});
  RepoFacts dropped = facts;
  dropped.stashes.clear();
  EXPECT_TRUE(state.needs_reload(dropped, {}, false));
}


// main_and_topic() with local changes, stash@{0} on m3 and a remote branch whose tip is only a
// remote's: rows UNCOMMITTED, s0, m3, t1, m2, m1; s0's helper commits are hidden.
RepoFacts stashed_facts() {
  RepoFacts facts = main_and_topic();
  facts.remotes = {"origin"};
  facts.refs.push_back(ref_at(Kind::remote_branch, "origin/old", "m1"));
  facts.status.changed = 1;
  facts.stashes = {stash(0, "s0", "m3", 500)};
  return facts;
}

struct ReloadStep {
  std::string name;
  std::function<void(RepoFacts&, ViewOptions&)> change;
  bool loading;
  bool needs_reload;
};

TEST(RepoState, NeedsReloadStepByStep) {
  using V = ViewOptions;
  // Cases: hiding remotes drops m1, held only by origin/old; a branch on the hidden s0-index, or a
  // stash whose commit is already a row, also needs a reload; a dropped stash is cut out in place
  // unless a load runs or a branch now points at it.
  const std::vector<ReloadStep> cases = {
      {"nothing changed", [](RepoFacts&, V&) {}, false, false},
      {"nothing changed while loading", [](RepoFacts&, V&) {}, true, false},
      {"a tip only a remote branch held leaves the view",
       [](RepoFacts&, V& v) { v.show_remotes = false; }, false, true},
      {"tags hidden where there are none", [](RepoFacts&, V& v) { v.show_tags = false; }, false,
       false},
      {"a filter naming nothing known is no filter",
       [](RepoFacts&, V& v) { v.branches = std::vector<std::string>{"gone"}; }, false, false},
      {"a filter drops the other tips",
       [](RepoFacts&, V& v) { v.branches = std::vector<std::string>{"topic"}; }, false, true},
      {"a branch created at the shown stash",
       [](RepoFacts& f, V&) { f.refs.push_back(ref_at(Kind::branch, "keep", "s0")); }, false,
       false},
      {"a branch created at a hidden helper commit",
       [](RepoFacts& f, V&) { f.refs.push_back(ref_at(Kind::branch, "idx", "s0-index")); }, false,
       true},
      {"a new stash on a loaded commit",
       [](RepoFacts& f, V&) { f.stashes.insert(f.stashes.begin(), stash(0, "s1", "m2", 300)); },
       false, false},
      {"a new stash while a load runs",
       [](RepoFacts& f, V&) { f.stashes.insert(f.stashes.begin(), stash(0, "s1", "m2", 300)); },
       true, true},
      {"a new stash whose commit is already a row",
       [](RepoFacts& f, V&) { f.stashes.insert(f.stashes.begin(), stash(0, "m2", "m1", 200)); },
       false, true},
      {"a new stash whose base is not loaded",
       [](RepoFacts& f, V&) { f.stashes.insert(f.stashes.begin(), stash(0, "s1", "far", 300)); },
       false, true},
      {"the stash dropped", [](RepoFacts& f, V&) { f.stashes.clear(); }, false, false},
      {"the stash dropped while a load runs", [](RepoFacts& f, V&) { f.stashes.clear(); }, true,
       true},
      {"stashes hidden", [](RepoFacts&, V& v) { v.show_stashes = false; }, false, false},
      {"the stash dropped and a branch created on it",
       [](RepoFacts& f, V&) {
         f.stashes.clear();
         f.refs.push_back(ref_at(Kind::branch, "keep", "s0"));
       },
       false, true},
      {"the stash dropped and one added on a base not loaded",
       [](RepoFacts& f, V&) { f.stashes = {stash(0, "s1", "far", 300)}; }, false, true},
      {"the stash dropped and one added on a loaded base",
       [](RepoFacts& f, V&) { f.stashes = {stash(0, "s1", "t1", 360)}; }, false, false},
  };
  for (const ReloadStep& c : cases) {
    SCOPED_TRACE(c.name);
    RepoFacts facts = stashed_facts();
    RepoState state(facts, {}, 1);
    state.append(log_with_stash());
    ASSERT_EQ(hashes_of(state.rows(0, 10)), ids({"UNCOMMITTED", "s0", "m3", "t1", "m2", "m1"}));
    RepoFacts next = facts;
    ViewOptions view;
    c.change(next, view);
    EXPECT_EQ(state.needs_reload(next, view, c.loading), c.needs_reload);
  }
}

TEST(RepoState, NeedsReloadWeighsStashesAgainstWhatIsLoaded) {
  // The stash is listed but its row has not arrived yet: a branch created at it is neither a
  // new commit to read nor a stash change.
  RepoFacts facts = stashed_facts();
  RepoState partial(facts, {}, 1);
  // The plain log has no s0 row, so a branch at s0 points at nothing loaded yet and needs no
  // reload.
  partial.append(main_and_topic_log());
  RepoFacts keep = facts;
  keep.refs.push_back(ref_at(Kind::branch, "keep", "s0"));
  EXPECT_FALSE(partial.needs_reload(keep, {}, false));

  // A loaded commit stands on the stash: the stash row cannot be cut out.
  facts.refs.push_back(ref_at(Kind::branch, "onstash", "x"));
  RepoState state(facts, {}, 1);
  auto log = log_with_stash();
  // x is a loaded child of s0, so s0's row must stay.
  log.insert(log.begin(), commit("x", {"s0"}, 600));
  state.append(log);
  RepoFacts dropped = facts;
  dropped.stashes.clear();
  EXPECT_TRUE(state.needs_reload(dropped, {}, false));
}

struct UpdateStep {
  std::string name;
  std::function<void(RepoFacts&)> change;
  UpdateResult result;
};

TEST(RepoState, UpdateTellsFactsFromRows) {
  // A stopped operation, conflicted paths and unpushed counts only change facts; a remote, a
  // worktree's branch, or a stash's selector or subject changes what rows show.
  const std::vector<UpdateStep> cases = {
      {"an operation stops half way",
       [](RepoFacts& f) { f.in_progress = git::progress::InProgress{}; },
       UpdateResult::facts_changed},
      {"a conflicted path appears in the status",
       [](RepoFacts& f) { f.status.conflicted_paths = {"a.txt"}; }, UpdateResult::facts_changed},
      {"a worktree's unpushed count is read",
       [](RepoFacts& f) { f.worktrees[0].unpushed = 3; }, UpdateResult::facts_changed},
      {"a remote is added", [](RepoFacts& f) { f.remotes.push_back("upstream"); },
       UpdateResult::rows_changed},
      {"a linked worktree checks out topic",
       [](RepoFacts& f) {
         git::worktrees::WorktreeEntry linked;
         linked.path = "/linked";
         linked.branch = "topic";
         linked.head = h("t1");
         f.worktrees.push_back(linked);
       },
       UpdateResult::rows_changed},
      {"the stashes are renumbered", [](RepoFacts& f) { f.stashes[0].selector = "stash@{1}"; },
       UpdateResult::rows_changed},
      {"a stash's subject changes", [](RepoFacts& f) { f.stashes[0].subject = "other"; },
       UpdateResult::rows_changed},
  };
  for (const UpdateStep& c : cases) {
    SCOPED_TRACE(c.name);
    RepoFacts facts = stashed_facts();
    RepoState state(facts, {}, 1);
    state.append(log_with_stash());
    const auto before = state.rows(0, 10);
    RepoFacts next = facts;
    c.change(next);
    ASSERT_FALSE(state.needs_reload(next, {}, false));
    EXPECT_EQ(state.update(next, {}), c.result);
    EXPECT_EQ(state.facts(), next);
    if (c.result == UpdateResult::facts_changed) {
      // A facts-only change leaves every row exactly as it was.
      EXPECT_EQ(state.rows(0, 10), before);
    }
  }

  // A stash that is not shown changes nothing that a row shows.
  RepoFacts facts = stashed_facts();
  ViewOptions no_stashes;
  no_stashes.show_stashes = false;
  RepoState hidden(facts, no_stashes, 1);
  hidden.append(main_and_topic_log());
  facts.stashes[0].selector = "stash@{1}";
  // With stashes hidden, renumbering them changes facts only.
  EXPECT_EQ(hidden.update(facts, no_stashes), UpdateResult::facts_changed);

  // The linked worktree's branch label carries its path.
  RepoFacts linked = stashed_facts();
  RepoState state(linked, {}, 1);
  state.append(log_with_stash());
  git::worktrees::WorktreeEntry entry;
  entry.path = "/linked";
  entry.branch = "topic";
  entry.head = h("t1");
  linked.worktrees.push_back(entry);
  ASSERT_EQ(state.update(linked, {}), UpdateResult::rows_changed);
  // Row 3 is t1, after UNCOMMITTED, s0 and m3.
  EXPECT_EQ(state.rows(3, 1)[0].labels.at(0).worktree_path, "/linked");
}

TEST(RepoState, StashesOfEqualTimeKeepTheirListOrder) {
  // Without a filter: a newer stash of the same second goes above the older one already shown.
  RepoFacts facts = main_and_topic();
  facts.stashes = {stash(0, "sa", "m2", 250)};
  RepoState state(facts, {}, 1);
  auto log = main_and_topic_log();
  log.insert(log.begin() + 2, commit("sa", {"m2", "sa-index"}, 250));
  state.append(log);
  ASSERT_EQ(hashes_of(state.rows(0, 10)), ids({"m3", "t1", "sa", "m2", "m1"}));
  RepoFacts pushed = facts;
  // sb, the newer stash@{0}, has the same time as sa and goes above it.
  pushed.stashes = {stash(0, "sb", "m2", 250), stash(1, "sa", "m2", 250)};
  ASSERT_FALSE(state.needs_reload(pushed, {}, false));
  ASSERT_EQ(state.update(pushed, {}), UpdateResult::rows_changed);
  EXPECT_EQ(hashes_of(state.rows(0, 10)), ids({"m3", "t1", "sb", "sa", "m2", "m1"}));

  // Under a filter on a branch made from a stash, that stash is an ordinary row; a newer stash
  // of the same second still goes above it.
  RepoFacts wip = main_and_topic();
  // wip points at sw, so under this filter sw is an ordinary commit.
  wip.refs.push_back(ref_at(Kind::branch, "wip", "sw"));
  wip.stashes = {stash(0, "s0", "m2", 250), stash(1, "sw", "m2", 250)};
  ViewOptions filter;
  filter.branches = std::vector<std::string>{"wip"};
  RepoState filtered(wip, filter, 1);
  filtered.append({commit("sw", {"m2", "sw-index"}, 250), commit("sw-index", {"m2"}, 250),
                   commit("m2", {"m1"}, 200), commit("m1", {}, 100)});
  ASSERT_TRUE(filtered.log_read());
  const auto rows = filtered.rows(0, 10);
  // sw has two parents, so it shows as a merge and its index commit gets a row; s0, at the same
  // time, goes above it.
  EXPECT_EQ(hashes_of(rows), ids({"s0", "sw", "sw-index", "m2", "m1"}));
  EXPECT_EQ(rows[0].kind, RowKind::stash);
  EXPECT_EQ(rows[1].kind, RowKind::commit);
  EXPECT_TRUE(rows[1].is_merge);
}

}  // namespace
}  // namespace vyn::repo

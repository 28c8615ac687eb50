/*
 * Tests state::build_labels, which turns a repository's refs, remotes, worktrees and stashes into
 * per-commit label lists in LabelMaps.labels, keyed by hash, plus the paths of detached worktrees
 * in LabelMaps.detached. It also tests split_remote, which splits a remote branch name into its
 * remote and branch parts. The helpers below build the inputs and flatten labels to "name:kind"
 * strings for comparison, and the last test pins RefLabel's JSON form.
 */
#include "core/repo/labels.h"
#include "tests/support/ref_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyn::repo {
namespace {

using git::refs::RefRecord;
using Kind = git::refs::RefKind;
using testing::ref_record;

// Two distinct 40-character commit hashes that the refs point at.
const std::string kA(40, 'a');
const std::string kB(40, 'b');

git::worktrees::WorktreeEntry worktree(std::string path, std::optional<std::string> branch,
                                       std::optional<std::string> head) {
  git::worktrees::WorktreeEntry w;
  w.path = std::move(path);
  w.branch = std::move(branch);
  w.head = std::move(head);
  return w;
}

// The defaults show everything: default ViewOptions and a predicate that accepts every hash; the
// predicate decides which stash commits may carry labels.
LabelMaps build(const RepoFacts& facts, ViewOptions view = {},
                std::function<bool(const std::string&)> shown = [](const std::string&) {
                  return true;
                }) {
  return state::build_labels(facts, view, shown);
}

// "name:kind" for each label of `hash`, in order.
std::vector<std::string> names(const LabelMaps& maps, const std::string& hash) {
  std::vector<std::string> out;
  auto found = maps.labels.find(hash);
  // A hash with no labels gives an empty list, so tests can compare it directly.
  if (found == maps.labels.end()) return out;
  for (const RefLabel& l : found->second) {
    out.push_back(l.name + ":" + std::string(ref_kind_name(l.kind)));
  }
  return out;
}

TEST(SplitRemote, TakesTheLongestMatchingRemote) {
  struct Case {
    std::string name;
    std::vector<std::string> remotes;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  // The longest remote that prefixes the name wins, whatever the order of the remotes:
  // "origin/mirror/main" gives ("origin/mirror", "main") either way. A slash must follow the
  // remote's name ("originx") and a branch must follow the slash ("origin/"); otherwise the result
  // is nullopt.
  const std::vector<Case> cases = {
      {"origin/main", {"origin"}, std::pair{"origin", "main"}},
      {"origin/mirror/main", {"origin", "origin/mirror"}, std::pair{"origin/mirror", "main"}},
      {"origin/mirror/main", {"origin/mirror", "origin"}, std::pair{"origin/mirror", "main"}},
      {"origin/feature/x", {"origin"}, std::pair{"origin", "feature/x"}},
      {"lost/x", {"origin"}, std::nullopt},
      {"origin/", {"origin"}, std::nullopt},  // nothing after the slash
      {"originx/main", {"origin"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(state::split_remote(c.name, c.remotes), c.expected) << c.name;
  }
}

TEST(BuildLabels, FoldsARemoteBranchAtTheSameCommitIntoTheLocalLabel) {
  RepoFacts facts;
  facts.remotes = {"origin", "upstream"};
  facts.refs = {ref_record(Kind::branch, "main", kA), ref_record(Kind::remote_branch, "upstream/main", kA),
                ref_record(Kind::remote_branch, "origin/main", kA)};
  // All three refs sit at kA, so both remote branches fold into the single "main" label; its
  // remotes read origin then upstream, although the refs list upstream first.
  LabelMaps maps = build(facts);
  ASSERT_EQ(names(maps, kA), std::vector<std::string>{"main:branch"});
  EXPECT_EQ(maps.labels[kA][0].remotes, (std::vector<std::string>{"origin", "upstream"}));

  // One commit behind: two labels on two commits.
  facts.refs[2].commit = kB;
  // origin/main now points at kB, so it no longer folds into main and stays a label of its own on
  // kB; main keeps only upstream.
  maps = build(facts);
  EXPECT_EQ(names(maps, kA), std::vector<std::string>{"main:branch"});
  EXPECT_EQ(maps.labels[kA][0].remotes, std::vector<std::string>{"upstream"});
  EXPECT_EQ(names(maps, kB), std::vector<std::string>{"origin/main:remote"});

  // Without remotes shown: no remote labels and no remotes on local labels.
  ViewOptions no_remotes;
  no_remotes.show_remotes = false;
  // With show_remotes off, kB has no entry at all, because its only label was the remote one.
  maps = build(facts, no_remotes);
  EXPECT_EQ(names(maps, kA), std::vector<std::string>{"main:branch"});
  EXPECT_TRUE(maps.labels[kA][0].remotes.empty());
  EXPECT_FALSE(maps.labels.contains(kB));
}

TEST(BuildLabels, SplitsAtTheLongerRemoteAndKeepsUnknownRemotesAsLabels) {
  RepoFacts facts;
  facts.remotes = {"origin", "origin/mirror"};
  facts.refs = {ref_record(Kind::branch, "x", kA), ref_record(Kind::remote_branch, "lost/x", kA),
                ref_record(Kind::remote_branch, "origin/mirror/x", kA)};
  // lost/x names no known remote, so it stays a remote label; origin/mirror/x splits at the longer
  // remote into branch x, matches the local x and folds into it.
  LabelMaps maps = build(facts);
  EXPECT_EQ(names(maps, kA), (std::vector<std::string>{"x:branch", "lost/x:remote"}));
  EXPECT_EQ(maps.labels[kA][0].remotes, std::vector<std::string>{"origin/mirror"});
}

TEST(BuildLabels, OrdersByKindThenCurrentThenName) {
  RepoFacts facts;
  facts.remotes = {"origin"};
  facts.refs = {ref_record(Kind::tag, "release", kA), ref_record(Kind::branch, "b", kA),
                ref_record(Kind::remote_branch, "origin/z", kA), ref_record(Kind::branch, "a", kA),
                ref_record(Kind::branch, "ab", kA), ref_record(Kind::tag, "rel", kA)};
  facts.head.branch = "a";
  // The order is branches, then remote branches, then tags; among branches the current one comes
  // first, then names in byte order ("a" < "ab" < "b"), and "rel" sorts before "release".
  LabelMaps maps = build(facts);
  EXPECT_EQ(names(maps, kA), (std::vector<std::string>{"a:branch", "ab:branch", "b:branch",
                                                       "origin/z:remote", "rel:tag",
                                                       "release:tag"}));
  EXPECT_TRUE(maps.labels[kA][0].current);
  EXPECT_FALSE(maps.labels[kA][1].current);

  facts.head.branch = "b";  // the current branch comes first among branches
  maps = build(facts);
  EXPECT_EQ(names(maps, kA)[0], "b:branch");

  ViewOptions no_tags;
  no_tags.show_tags = false;
  // Hiding tags leaves the four branch and remote labels of the six.
  maps = build(facts, no_tags);
  EXPECT_EQ(names(maps, kA).size(), 4u);
}

TEST(BuildLabels, CarriesWorktreePathsUpstreamsAndDetachedWorktrees) {
  RepoFacts facts;
  RefRecord main = ref_record(Kind::branch, "main", kA);
  main.upstream = "origin/main";
  main.ahead = 2;
  main.behind = 1;
  facts.refs = {main, ref_record(Kind::branch, "topic", kB), ref_record(Kind::branch, "loose", kB)};
  facts.worktrees = {worktree("/repo", "main", kA), worktree("/wt/topic", "topic", kB),
                     worktree("/wt/detached", std::nullopt, kB),
                     worktree("/wt/second", "topic", kB)};
  // /wt/second also has topic checked out, but the label keeps the first worktree; /wt/detached
  // has no branch, so it goes into detached[kB].
  LabelMaps maps = build(facts);
  const RefLabel& m = maps.labels[kA][0];
  EXPECT_EQ(m.worktree_path, "/repo");
  EXPECT_EQ(m.upstream, "origin/main");
  EXPECT_EQ(m.ahead, 2u);
  EXPECT_EQ(m.behind, 1u);
  // loose has no worktree and no upstream, and it sorts before topic by name.
  ASSERT_EQ(names(maps, kB), (std::vector<std::string>{"loose:branch", "topic:branch"}));
  EXPECT_EQ(maps.labels[kB][0].worktree_path, std::nullopt);
  EXPECT_EQ(maps.labels[kB][0].upstream, std::nullopt);
  EXPECT_EQ(maps.labels[kB][1].worktree_path, "/wt/topic");  // the first worktree on it
  EXPECT_EQ(maps.detached[kB], std::vector<std::string>{"/wt/detached"});
  EXPECT_FALSE(maps.detached.contains(kA));
}

TEST(BuildLabels, LabelsOnlyShownStashes) {
  RepoFacts facts;
  git::stash::StashEntry s0, s1;
  s0.hash = kA;
  s0.selector = "stash@{0}";
  s1.hash = kB;
  s1.selector = "stash@{1}";
  facts.stashes = {s0, s1};
  // Only kB passes the predicate, so the stash at kA gets no label; a stash label is named by its
  // selector.
  LabelMaps maps = build(facts, {}, [&](const std::string& h) { return h == kB; });
  EXPECT_FALSE(maps.labels.contains(kA));
  EXPECT_EQ(names(maps, kB), std::vector<std::string>{"stash@{1}:stash"});
}

TEST(RefLabel, WritesEveryKeyInByteOrder) {
  RefLabel label;
  label.name = "main";
  // Unset optionals serialize as null, and the default kind is "branch".
  EXPECT_EQ(label.serialize().dump(),
            R"({"ahead":0,"behind":0,"current":false,"kind":"branch","name":"main",)"
            R"("remotes":[],"upstream":null,"worktreePath":null})");
  label.kind = RefKind::stash;
  label.remotes = {"origin"};
  label.upstream = "origin/main";
  label.worktree_path = "/w";
  label.current = true;
  label.ahead = 3;
  EXPECT_EQ(label.serialize().dump(),
            R"({"ahead":3,"behind":0,"current":true,"kind":"stash","name":"main",)"
            R"("remotes":["origin"],"upstream":"origin/main","worktreePath":"/w"})");
}

}  // namespace
}  // namespace vyn::repo

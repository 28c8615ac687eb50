/*
 * Tests the per-repository Slot and the Repo that publishes from it. A Slot holds the current
 * RepoState, an optional pending RepoState, per-worktree extras keyed by path, and switch and
 * status flags. snapshot() merges these into one Snapshot: rows and worktrees come from the
 * current model, while view, status and in-progress state come from the pending model when there
 * is one. promote_pending() and take_switch() move state between these fields. Repo::publish()
 * sends snapshots to a sink by seq, and Repo::stashes_read() reports stash failures, so the later
 * tests check ordering and de-duplication of emitted events.
 */
#include "core/repo/slot.h"

#include <gtest/gtest.h>

#include "core/repo/repo.h"
#include "tests/support/recording_sink.h"

namespace vyn::repo {
namespace {

using Kind = git::refs::RefKind;
using git::refs::RefRecord;
using git::worktrees::WorktreeEntry;

// Two distinct 40-character object ids, standing for the tips of main and topic.
const std::string kMain(40, 'a');
const std::string kTopic(40, 'b');

RefRecord tracked_ref(Kind kind, std::string name, std::string commit,
              std::optional<std::string> upstream = std::nullopt) {
  RefRecord r;
  r.kind = kind;
  r.name = std::move(name);
  r.commit = std::move(commit);
  r.upstream = std::move(upstream);
  r.ahead = r.upstream ? 2 : 0;
  r.behind = r.upstream ? 1 : 0;
  return r;
}

// Every entry's head is kMain whatever its branch, so only path, branch and is_main tell the
// entries apart.
WorktreeEntry worktree(std::string path, std::optional<std::string> branch, bool is_main) {
  WorktreeEntry w;
  w.path = std::move(path);
  w.branch = std::move(branch);
  w.head = kMain;
  w.is_main = is_main;
  return w;
}

// main (tracking origin/main) checked out in /r, topic (no upstream) in /r-topic, a detached
// worktree in /r-detached.
RepoFacts facts_with_worktrees() {
  RepoFacts facts;
  // origin/topic is given an upstream on purpose, so the worktree test can check that a remote
  // ref's upstream is not lent to the local topic branch.
  facts.refs = {tracked_ref(Kind::branch, "main", kMain, "origin/main"),
                tracked_ref(Kind::branch, "topic", kTopic),
                tracked_ref(Kind::remote_branch, "origin/main", kMain),
                tracked_ref(Kind::remote_branch, "origin/topic", kTopic, "origin/main")};
  facts.remotes = {"origin"};
  facts.head = {"main", kMain};
  facts.worktrees = {worktree("/r", "main", true), worktree("/r-topic", "topic", false),
                     worktree("/r-detached", std::nullopt, false)};
  // One changed file makes the tree dirty, so the model has an uncommitted row.
  facts.status.changed = 1;
  return facts;
}

// A merge stopped with one file, used to see an in-progress kind reach the snapshot and the kept
// extras.
git::progress::InProgress merging() {
  git::progress::InProgress p;
  p.kind = git::progress::InProgressKind::merge;
  p.file_count = 1;
  return p;
}

// Identity with id 7, which must come back as the snapshot's repo_id.
const RepoIdentity kIdentity{7, "r", "/r"};

TEST(Slot, SnapshotTakesRowsFromTheCurrentModelAndTheViewAndStatusFromThePendingOne) {
  // The current model has generation 4 and the pending one built below has 0, so the generation
  // seen in the snapshot tells which model a field was taken from.
  Slot slot(RepoState(facts_with_worktrees(), ViewOptions{}, 4), "/r");
  RepoFacts newer = facts_with_worktrees();
  // The subject expected below is "(5)", that is 3 changed plus 2 untracked; the current facts'
  // single change would give "(1)", so the count proves the status came from the pending facts.
  newer.status = {3, 2, 1, {"c.txt"}};
  newer.in_progress = merging();
  newer.worktrees.pop_back();  // the pending facts' list is not the one shown
  ViewOptions filtered;
  filtered.branches = std::vector<std::string>{"topic"};
  slot.pending.emplace(std::move(newer), filtered, 0);
  slot.seq = 9;

  // The second argument comes back as the snapshot's loading flag.
  const Snapshot s = slot.snapshot(kIdentity, true);
  EXPECT_EQ(s.repo_id, 7u);
  EXPECT_EQ(s.generation, 4u) << "the current model's";
  EXPECT_EQ(s.worktrees.size(), 3u) << "the current model's";
  EXPECT_EQ(s.status.changed, 3u);
  EXPECT_EQ(s.uncommitted_subject, "Uncommitted changes (5)");
  EXPECT_EQ(s.view_options, slot.pending->view());
  ASSERT_TRUE(s.in_progress);
  EXPECT_EQ(s.in_progress->kind, git::progress::InProgressKind::merge);
  EXPECT_TRUE(s.loading);
  EXPECT_EQ(s.seq, 9u);
  // Branch names are split by ref kind: local branches in one list, remote branches in the other.
  EXPECT_EQ(s.branches, (std::vector<std::string>{"main", "topic"}));
  EXPECT_EQ(s.remote_branches, (std::vector<std::string>{"origin/main", "origin/topic"}));
}

TEST(Slot, WorktreeEntriesGetUpstreamFromRefsExtrasForOthersAndStatusOnlyWhenKnown) {
  // Extras are keyed by worktree path, the same string as WorktreeEntry::path.
  Slot slot(RepoState(facts_with_worktrees(), ViewOptions{}, 1), "/r");
  WorktreeExtra main_extra;
  main_extra.status = git::status::StatusSummary{9, 9, 0, {}};
  main_extra.unpushed = 4;
  main_extra.in_progress = git::progress::InProgressKind::rebase;
  slot.extras["/r"] = main_extra;
  WorktreeExtra topic_extra;
  topic_extra.status = git::status::StatusSummary{5, 0, 0, {}};
  topic_extra.unpushed = 3;
  topic_extra.in_progress = git::progress::InProgressKind::revert;
  slot.extras["/r-topic"] = topic_extra;

  // status_known is still unset here, so the active entry shows no status at all: neither the
  // model's status nor its own extra's.
  Snapshot s = slot.snapshot(kIdentity, false);
  ASSERT_EQ(s.worktrees.size(), 3u);
  const auto& active = s.worktrees[0];
  EXPECT_TRUE(active.active);
  ASSERT_TRUE(active.upstream);
  EXPECT_EQ(*active.upstream, (git::worktrees::Upstream{"origin/main", 2, 1}));
  EXPECT_EQ(active.unpushed, 4u) << "the count comes from the extras for every entry";
  EXPECT_EQ(active.status, std::nullopt) << "no status read since the worktree became active";
  EXPECT_EQ(active.in_progress, std::nullopt) << "the extra's kind is not the active entry's";

  const auto& topic = s.worktrees[1];
  EXPECT_FALSE(topic.active);
  EXPECT_EQ(topic.upstream, std::nullopt) << "topic has no upstream; origin/topic's is not its";
  EXPECT_EQ(topic.unpushed, 3u);
  EXPECT_EQ(topic.status, topic_extra.status);
  EXPECT_EQ(topic.in_progress, git::progress::InProgressKind::revert);

  const auto& detached = s.worktrees[2];
  EXPECT_EQ(detached.upstream, std::nullopt);
  EXPECT_EQ(detached.unpushed, std::nullopt);
  EXPECT_EQ(detached.status, std::nullopt);

  // With the status known, the active entry takes both the status and the in-progress kind from
  // the model rather than from its extra.
  slot.status_known = true;
  RepoFacts conflicted = facts_with_worktrees();
  conflicted.in_progress = merging();
  // Replaced directly, so no generation is advanced; the snapshot only reads the new facts.
  slot.state = RepoState(std::move(conflicted), ViewOptions{}, 1);
  s = slot.snapshot(kIdentity, false);
  EXPECT_EQ(s.worktrees[0].status, s.status) << "the active entry shows the model's status";
  EXPECT_EQ(s.worktrees[0].in_progress, git::progress::InProgressKind::merge);

  // Moving the active path swaps the roles: /r now reads its status from its extra and /r-topic
  // from the model.
  slot.active_worktree = "/r-topic";
  s = slot.snapshot(kIdentity, false);
  EXPECT_FALSE(s.worktrees[0].active);
  EXPECT_EQ(s.worktrees[0].status, main_extra.status);
  EXPECT_TRUE(s.worktrees[1].active);
  EXPECT_EQ(s.worktrees[1].status, s.status);
  EXPECT_EQ(s.active_worktree, "/r-topic");
}

// The pending model is built with generation 0, yet the promoted one gets 6 + 1 = 7, so the new
// generation is derived from the old model and not from the pending one.
TEST(Slot, PromotingThePendingModelGivesTheOldGenerationPlusOne) {
  Slot slot(RepoState(facts_with_worktrees(), ViewOptions{}, 6), "/r");
  slot.promote_pending();
  EXPECT_EQ(slot.state.generation(), 6u) << "nothing pending: nothing happens";
  slot.pending.emplace(facts_with_worktrees(), ViewOptions{}, 0);
  slot.promote_pending();
  EXPECT_FALSE(slot.pending.has_value());
  EXPECT_EQ(slot.state.generation(), 7u);
}

TEST(Slot, EmittedOrCurrentAdvancesSeqOnlyWhenEmitting) {
  Slot slot(RepoState(facts_with_worktrees(), ViewOptions{}, 1), "/r");
  // With the emit flag false, the reply keeps seq 0 and nothing is published; with it true, seq
  // goes to 1 and the published pair carries the new seq.
  auto [reply, none] = slot.emitted_or_current(kIdentity, false, false);
  EXPECT_FALSE(none);
  EXPECT_EQ(reply.seq, 0u);
  auto [again, published] = slot.emitted_or_current(kIdentity, false, true);
  ASSERT_TRUE(published);
  EXPECT_EQ(published->second, 1u);
  EXPECT_EQ(again.seq, 1u);
}

// An adopted repo with id 3 rooted at /r, whose active worktree is /r.
Repo make_repo() {
  return Repo(RepoInit{.id = 3,
                       .root_path = "/r",
                       .common_dir = "/r/.git",
                       .runner = git::GitRunner(git::CommandLog::create()),
                       .active_worktree = "/r",
                       .adopted = true,
                       .state = RepoState(facts_with_worktrees(), ViewOptions{}, 1)});
}

// take_switch() moves active_worktree to pending_switch, takes switch_status_ready as the new
// status_known, and keeps an extra for the worktree left only when its status was known.
TEST(Slot, TakingASwitchKeepsWhatTheLeftWorktreeShowedWhenItsStatusWasKnown) {
  RepoFacts facts = facts_with_worktrees();
  facts.in_progress = merging();
  Slot slot(RepoState(facts, ViewOptions{}, 1), "/r");
  slot.take_switch();
  EXPECT_EQ(slot.active_worktree, "/r") << "no switch pending: nothing happens";

  // known is status_known before the switch; ready is switch_status_ready, which becomes
  // status_known after it.
  struct Case {
    std::string from, to;
    bool known, ready;
    RecordedBranch branch;  // recorded for the worktree left; nullopt when nothing is kept
  };
  // Leaving /r records its branch "main"; leaving the detached worktree records a branch that is
  // known to be absent; leaving /r-gone, which no worktree lists, records no branch at all; and
  // with an unknown status nothing is kept.
  const Case cases[] = {
      {"/r", "/r-topic", true, true, RecordedBranch(std::in_place, "main")},
      {"/r-detached", "/r", true, false, RecordedBranch(std::in_place, std::nullopt)},
      {"/r-gone", "/r", true, true, RecordedBranch()},  // not listed: branch not recorded
      {"/r-topic", "/r", false, true, RecordedBranch()},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the lookup below sees only what this take_switch stored.
    slot.extras.clear();
    slot.active_worktree = c.from;
    slot.pending_switch = c.to;
    slot.status_known = c.known;
    slot.switch_status_ready = c.ready;
    slot.take_switch();
    EXPECT_EQ(slot.active_worktree, c.to) << c.from;
    EXPECT_FALSE(slot.pending_switch.has_value());
    EXPECT_EQ(slot.status_known, c.ready) << c.from;
    auto it = slot.extras.find(c.from);
    if (!c.known) {
      EXPECT_EQ(it, slot.extras.end()) << "an unknown status is not kept";
      continue;
    }
    ASSERT_NE(it, slot.extras.end()) << c.from;
    // The kept extra is a copy of the model's status and merge kind at the moment of leaving.
    EXPECT_EQ(it->second.status, facts.status);
    EXPECT_EQ(it->second.in_progress, git::progress::InProgressKind::merge);
    EXPECT_EQ(it->second.branch, c.branch) << c.from;
  }
}

// TreeState::of copies status and in_progress out of the facts; changing only file_count must make
// the two unequal.
TEST(TreeState, IsTheStatusPartOfTheFacts) {
  RepoFacts facts = facts_with_worktrees();
  facts.in_progress = merging();
  const TreeState tree = TreeState::of(facts);
  EXPECT_EQ(tree.status, facts.status);
  EXPECT_EQ(tree.in_progress, facts.in_progress);
  RepoFacts other = facts;
  other.in_progress->file_count = 2;
  EXPECT_NE(TreeState::of(other), tree) << "every field of the in-progress record counts";
}

// After seq 6 goes out, the late seq 5 is dropped, and sending 6 again adds no second event, so
// exactly one repo-changed event remains.
TEST(Repo, PublishDropsAnOlderSnapshotThatArrivesLate) {
  Repo repo = make_repo();
  testing::RecordingSink sink;
  Snapshot five = repo.locked_snapshot();
  five.seq = 5;
  Snapshot six = five;
  six.seq = 6;
  repo.publish(sink, six, 6);
  repo.publish(sink, five, 5);
  repo.publish(sink, six, 6);
  const auto events = sink.named("repo-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["seq"], 6);
}

// BrokenSink throws on every emit, so seq 6 never reaches the client.
TEST(Repo, ALateSnapshotLearnsWhetherTheNewerOneThatCarriesItWentOut) {
  struct BrokenSink : testing::RecordingSink {
    void emit(std::string_view, nlohmann::json) override { throw std::runtime_error("sink broke"); }
  };
  Repo repo = make_repo();
  BrokenSink broken;
  testing::RecordingSink working;
  const Snapshot snapshot = repo.locked_snapshot();
  EXPECT_THROW(repo.publish(broken, snapshot, 6), std::runtime_error);
  // The late seq 5 is not emitted; publish instead returns the error of the newer seq 6 that
  // failed, since the client got neither.
  EXPECT_EQ(repo.publish(working, snapshot, 5), "sink broke") << "the client has neither";
  EXPECT_EQ(repo.publish(working, snapshot, 7), std::nullopt);
  // Once seq 7 has gone out, the older 6 returns nullopt: something newer than it reached the
  // client, and only 7's event is counted below.
  EXPECT_EQ(repo.publish(working, snapshot, 6), std::nullopt) << "a newer one went out";
  EXPECT_EQ(working.named("repo-changed").size(), 1u);
}

// A failed stash read is reported once, repeated failures are not reported again, and a good read
// clears the state so the next failure counts as new.
TEST(Repo, AStashFailureIsReportedOnceAndAGoodReadClearsIt) {
  const CoreError broken = CoreError::make(ErrorCode::git_failed, "bad stash", "detail");
  {
    Repo repo = make_repo();
    testing::RecordingSink sink;
    repo.stashes_read(sink, std::unexpected(broken));
    repo.stashes_read(sink, std::unexpected(broken));
    ASSERT_EQ(sink.named("repo-error").size(), 1u);
    // The reported message is a fixed prefix followed by the error's own message; the detail is
    // not part of it.
    EXPECT_EQ(sink.named("repo-error")[0].payload["error"]["message"],
              "Could not read the stashes, so none are shown: bad stash");
    repo.stashes_read(sink, {});
    repo.stashes_read(sink, std::unexpected(broken));
    EXPECT_EQ(sink.named("repo-error").size(), 2u) << "a failure after a success is new";
  }
  // Before adoption: a failure followed by a good read leaves nothing to send.
  Repo held = Repo(RepoInit{.id = 4,
                            .root_path = "/r",
                            .common_dir = "/r/.git",
                            .runner = git::GitRunner(git::CommandLog::create()),
                            .active_worktree = "/r",
                            .adopted = false,
                            .state = RepoState(facts_with_worktrees(), ViewOptions{}, 1)});
  testing::RecordingSink sink;
  held.stashes_read(sink, std::unexpected(broken));
  held.stashes_read(sink, {});
  // The failure was cleared by the good read before adoption, so adopt() has nothing to report.
  held.adopt(sink);
  EXPECT_TRUE(sink.named("repo-error").empty());
}

}  // namespace
}  // namespace vyn::repo

// The git steps of merge, rebase, cherry-pick, revert, reset and the local tags on real
// repositories: the exact commands, the state git is left in, a stop on conflicts told from a
// failure, and the messages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/ops/local.h"
#include "core/repo/repo.h"
#include "core/repo/state.h"
#include "tests/ops/op_fixture.h"

namespace vyn::ops {
namespace {

using nlohmann::json;
using testing::Args;
using testing::message_of;

class HistorySteps : public testing::OpsTest {
 protected:
  // Each test starts on main at base, with side one commit ahead adding b.txt; theirs is side's
  // tip.
  void SetUp() override {
    base = repo.commit("a.txt", "1\n");
    repo.git({"checkout", "-q", "-b", "side"});
    theirs = repo.commit("b.txt", "side\n");
    repo.git({"checkout", "-q", "main"});
  }

  // main and side both change a.txt.
  void diverge() {
    repo.git({"checkout", "-q", "side"});
    // theirs moves to side's new tip, whose a.txt conflicts with the one in ours.
    theirs = repo.commit("a.txt", "side\n");
    repo.git({"checkout", "-q", "main"});
    ours = repo.commit("a.txt", "main\n");
  }

  // Builds a merge request for the target; head_info() and the worktree root are read when the
  // request is built, so it matches the repository only until the repository next changes.
  json merge(const std::string& name, bool no_ff = false, bool squash = false,
             bool no_commit = false, const std::string& kind = "branch") const {
    return {{"op", "merge"},
            {"target", {{"kind", kind}, {"name", name}}},
            {"noFf", no_ff},
            {"squash", squash},
            {"noCommit", no_commit},
            {"expectHead", head_info()},
            {"expectWorktree", root().string()}};
  }

  // Builds a cherry_pick or revert request with no mainline; only cherry_pick carries a noCommit
  // field.
  json pick(const std::string& op, const std::string& hash) const {
    json value = {{"op", op},
                  {"hash", hash},
                  {"mainline", nullptr},
                  {"expectHead", head_info()},
                  {"expectWorktree", root().string()}};
    if (op == "cherry_pick") value["noCommit"] = false;
    return value;
  }

  // A Repo for the fixture's root, for tests that need the step to record into a repository
  // object, such as the name of what a conflicting merge brings in.
  std::shared_ptr<repo::Repo> open_repo() const {
    return std::make_shared<repo::Repo>(repo::RepoInit{
        .id = 1,
        .root_path = root(),
        .common_dir = (root() / ".git").string(),
        .runner = git::GitRunner(log),
        .active_worktree = root().string(),
        .adopted = true,
        .state = repo::RepoState(repo::RepoFacts{}, repo::ViewOptions{}, 1)});
  }

  // A merge is in progress exactly when git's MERGE_HEAD ref exists.
  bool merging() const { return has_ref("MERGE_HEAD"); }

  // Commit hashes: base is main's first commit, theirs is side's tip, ours is main's tip after
  // diverge.
  std::string base, theirs, ours;
};

TEST_F(HistorySteps, MergeFlagsReachGit) {
  struct Case {
    bool no_ff, squash, no_commit;
    Args args;
    std::string message;
  };
  // Each case maps the three flags to the exact git command and message: noCommit alone still
  // passes --no-ff, and squash with noFf true passes --ff with --squash; --end-of-options keeps
  // the target from being read as an option.
  const std::vector<Case> cases = {
      {false, false, false, {"merge", "--no-edit", "--ff", "--end-of-options", "side"},
       "Merged side into main."},
      {true, false, false, {"merge", "--no-edit", "--no-ff", "--end-of-options", "side"},
       "Merged side into main."},
      {false, false, true,
       {"merge", "--no-edit", "--no-ff", "--no-commit", "--end-of-options", "side"},
       "Merged side into main without committing: the result is staged; commit it to finish the "
       "merge."},
      {true, true, false, {"merge", "--no-edit", "--ff", "--squash", "--end-of-options", "side"},
       "Squashed side into staged changes on main: commit them to finish."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto result = step(merge("side", c.no_ff, c.squash, c.no_commit));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(message_of(*result), c.message);
    EXPECT_EQ(writes(), std::vector<Args>{c.args});
    // --no-commit leaves the merge in progress, with MERGE_HEAD set.
    if (c.no_commit) {
      EXPECT_TRUE(merging());
    }
    // side is one commit ahead, so without --no-ff git would fast-forward; with it, HEAD's second
    // parent is side's tip.
    if (c.no_ff && !c.squash) {
      EXPECT_EQ(vyn::testing::trim(repo.git({"rev-parse", "HEAD^2"})), theirs);
    }
    // Undoes the case: aborts any merge in progress, its result ignored since most cases leave
    // none, then returns main to base.
    repo.git_result({"merge", "--abort"});
    repo.git({"reset", "-q", "--hard", base});
    runs();
  }
}

// merge-ort lists the files in its way indented by spaces, not by a tab.
TEST_F(HistorySteps, AMergeRefusedForAStagedChangeNamesTheFile) {
  diverge();
  repo.commit("c.txt", "1\n");
  repo.write("c.txt", "staged\n");
  repo.git({"add", "c.txt"});
  // c.txt is committed on main and then changed in the index only; merge refuses, names it, and
  // starts no merge.
  const auto result = step(merge("side"));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(message_of(*result),
            "Your uncommitted changes to c.txt would be overwritten by merge. Commit or stash them "
            "first.");
  EXPECT_FALSE(merging());
}

TEST_F(HistorySteps, MergeOfACommitNamesItByItsShortHash) {
  // A commit target is named by its first eight hash characters.
  EXPECT_EQ(*step(merge(theirs, true, false, false, "commit")),
            StepOutcome{Done{"Merged " + theirs.substr(0, 8) + " into main."}});
  EXPECT_EQ(writes(), (std::vector<Args>{{"merge", "--no-edit", "--no-ff", "--end-of-options", theirs}}));
}

TEST_F(HistorySteps, AnAutostashThatDidNotGoBackIsSaid) {
  // stderr as git prints it when the autostash could not be reapplied cleanly, with a zero exit.
  const git::GitOutput output{"", "Applying autostash resulted in conflicts.\nYour changes are safe in the stash.\n", 0};
  // autostash_note turns Done into DoneWithDetail, adding a sentence to the message and git's
  // stderr, trailing newline dropped, as detail; a Stopped outcome, or output without this text,
  // passes through unchanged.
  EXPECT_EQ(local::autostash_note(Done{"Merged x into main."}, output),
            (StepOutcome{DoneWithDetail{
                "Merged x into main. Your uncommitted changes could not be put back cleanly: they "
                "are kept in the stash, and git left its attempt, with conflicts, in the working "
                "tree.",
                "Applying autostash resulted in conflicts.\nYour changes are safe in the stash.",
                {}}}));
  const StepOutcome stopped = Stopped{"s", std::nullopt, {}};
  EXPECT_EQ(local::autostash_note(stopped, output), stopped);
  EXPECT_EQ(local::autostash_note(Done{"m"}, git::GitOutput{"ok", "", 0}), StepOutcome{Done{"m"}});
}

TEST_F(HistorySteps, MergeOfSomethingAlreadyThereIsUpToDate) {
  // Fast-forwarding main to side first leaves the step's merge nothing to bring in.
  repo.git({"merge", "-q", "side"});
  EXPECT_EQ(*step(merge("side")), StepOutcome{Done{"Already up to date: there is nothing to merge."}});
}

TEST_F(HistorySteps, MergeOfARemoteBranchGivesGitTheShortNameUnlessItIsAmbiguous) {
  // update-ref creates the remote-tracking ref without any remote being configured.
  repo.git({"update-ref", "refs/remotes/origin/x", theirs});
  ASSERT_TRUE(step(merge("origin/x", false, false, false, "remote")));
  EXPECT_EQ(writes().back().back(), "origin/x");
  repo.git({"reset", "-q", "--hard", base});
  // A local branch named like the remote branch makes the short name mean something else.
  repo.git({"branch", "origin/x", base});
  ASSERT_TRUE(step(merge("origin/x", false, false, false, "remote")));
  // With the local branch present, the step passes the full refs/remotes name, and HEAD shows the
  // remote branch, not the local one of the same name, was merged.
  EXPECT_EQ(writes().back().back(), "refs/remotes/origin/x");
  EXPECT_EQ(rev("HEAD"), theirs);
}

TEST_F(HistorySteps, AConflictingMergeStopsAndNamesWhatIsMerged) {
  diverge();
  auto ctx = context();
  // The context gets a Repo so the step can record the incoming name, which is read under
  // incoming_mutex below.
  ctx.repo = open_repo();
  const auto result = step(merge("side"), {}, &ctx);
  ASSERT_TRUE(result);
  ASSERT_TRUE(std::holds_alternative<Stopped>(*result));
  const auto& stopped = std::get<Stopped>(*result);
  EXPECT_EQ(stopped.message,
            "The merge stopped on conflicts. Resolve them, then continue the merge, or abort it.");
  // git's CONFLICT lines are kept as detail; the stop carries no hints.
  EXPECT_TRUE(stopped.detail && stopped.detail->find("CONFLICT") != std::string::npos);
  EXPECT_TRUE(stopped.hints.empty());
  EXPECT_TRUE(merging());
  std::lock_guard lock(ctx.repo->incoming_mutex);
  // incoming holds the merged commit's hash and the name it was merged as.
  EXPECT_EQ(ctx.repo->incoming, (git::progress::IncomingName{theirs, "side"}));
}

TEST_F(HistorySteps, AMergeCommitRefusedByAHookIsAFailureNotAStop) {
  diverge();
  repo.git({"checkout", "-q", "side"});
  // side is rebuilt from base with only a b.txt change, so the merge has no conflict and only the
  // hook can stop it.
  repo.git({"reset", "-q", "--hard", base});
  theirs = repo.commit("b.txt", "side\n");
  repo.git({"checkout", "-q", "main"});
  // A commit-msg hook that always exits 1; git runs a hook only when it is executable, hence the
  // chmod.
  repo.write(".git/hooks/commit-msg", "#!/bin/sh\necho no >&2\nexit 1\n");
  ::chmod((repo.path() / ".git/hooks/commit-msg").c_str(), 0755);
  // --no-ff makes git create a merge commit, which the hook refuses; the outcome is Failed, not
  // Stopped, and MERGE_HEAD stays with the merge staged.
  const auto result = step(merge("side", true));
  ASSERT_TRUE(result);
  ASSERT_TRUE(std::holds_alternative<Failed>(*result)) << message_of(*result);
  EXPECT_EQ(std::get<Failed>(*result).message,
            "A hook stopped the merge commit; the merge is staged and not committed.");
  EXPECT_TRUE(merging());
}

TEST_F(HistorySteps, ASquashWithConflictsIsUndone) {
  diverge();
  // On conflicts the squash is rolled back: the step's last command is reset --merge, returning
  // a.txt to main's content and leaving status empty.
  const auto result = step(merge("side", false, true));
  ASSERT_TRUE(result);
  ASSERT_TRUE(std::holds_alternative<Failed>(*result));
  EXPECT_EQ(std::get<Failed>(*result).message,
            "This squash merge has conflicts. A squash can't be continued here, so nothing was "
            "changed. Merge normally, or squash in a terminal.");
  EXPECT_EQ(writes().back(), (Args{"reset", "--merge"}));
  EXPECT_EQ(vyn::testing::read_file(repo / "a.txt"), "main\n");
  EXPECT_TRUE(vyn::testing::trim(repo.git({"status", "--porcelain"})).empty());
}

TEST_F(HistorySteps, AMergeThatMovedTheBranchOffersToPushToTheOnlyRemote) {
  // With exactly one remote, a merge that moved main offers a push of main to it.
  repo.git({"remote", "add", "only", "/nowhere"});
  const auto one = step(merge("side", true));
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, (StepOutcome{DoneWithDetail{
                      "Merged side into main.", std::nullopt,
                      {dto::OpHint{dto::OpHint::Push{"main", "only"}}}}}));
  repo.git({"reset", "-q", "--hard", base});
  // With two remotes the same merge gives plain Done with no hint.
  repo.git({"remote", "add", "second", "/nowhere"});
  EXPECT_EQ(*step(merge("side", true)), StepOutcome{Done{"Merged side into main."}});
}

TEST_F(HistorySteps, RebaseOnADetachedHeadRunsNothing) {
  repo.git({"checkout", "-q", "--detach"});
  // On a detached HEAD the step runs no writing git command, and the detail states the commit HEAD
  // is detached at by its short hash.
  const auto result = step({{"op", "rebase"}, {"onto", "side"}, {"expectHead", head_info()},
                            {"expectWorktree", root().string()}});
  ASSERT_TRUE(result);
  EXPECT_EQ(*result,
            (StepOutcome{Failed{"No branch is checked out (HEAD is detached), so there is no "
                                "current branch to do this on. Check out a branch first.",
                                "HEAD is detached at " + base.substr(0, 8) + ".\n", {}}}));
  EXPECT_TRUE(writes().empty());
}

TEST_F(HistorySteps, RebaseOntoABranchAndItsConflict) {
  const std::string own = repo.commit("c.txt", "own\n");
  const auto rebase = [&] {
    return step({{"op", "rebase"}, {"onto", "side"}, {"expectHead", head_info()},
                 {"expectWorktree", root().string()}});
  };
  EXPECT_EQ(*rebase(), StepOutcome{Done{"Rebased main onto side."}});
  // The rebase target is passed as its full refs/heads name.
  EXPECT_EQ(writes(), (std::vector<Args>{{"rebase", "refs/heads/side"}}));
  // HEAD's parent is side's tip, so main's own commit was replayed on top of it.
  EXPECT_EQ(rev("HEAD^"), theirs);
  // Rebasing again onto the unchanged side has nothing to do.
  EXPECT_EQ(*rebase(), StepOutcome{Done{"Already up to date: there is nothing to rebase."}});

  repo.git({"checkout", "-q", "side"});
  // side now adds its own c.txt, which main's own commit also added, so the next rebase stops on a
  // conflict.
  repo.commit("c.txt", "theirs\n");
  repo.git({"checkout", "-q", "main"});
  const auto stopped = rebase();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(message_of(*stopped),
            "The rebase stopped on conflicts. Resolve them, then continue the rebase, or abort it.");
  EXPECT_TRUE(std::holds_alternative<Stopped>(*stopped));
  (void)own;
}

TEST_F(HistorySteps, CherryPickAndRevert) {
  const auto picked = step(pick("cherry_pick", theirs));
  EXPECT_EQ(*picked, StepOutcome{Done{"Cherry-picked " + theirs.substr(0, 8) + " onto main."}});
  // cherry-pick reuses the picked commit's message; revert gets --no-edit so no editor is opened.
  EXPECT_EQ(writes(), (std::vector<Args>{{"cherry-pick", "--end-of-options", theirs}}));
  EXPECT_EQ(vyn::testing::read_file(repo / "b.txt"), "side\n");

  const std::string head = rev("HEAD");
  EXPECT_EQ(*step(pick("revert", head)),
            StepOutcome{Done{"Reverted " + head.substr(0, 8) + ": a new commit undoes its changes."}});
  EXPECT_EQ(writes(), (std::vector<Args>{{"revert", "--no-edit", "--end-of-options", head}}));
  // Reverting the picked commit removes b.txt again.
  EXPECT_FALSE(std::filesystem::exists(repo / "b.txt"));
}

TEST_F(HistorySteps, ACherryPickThatIsAlreadyHereLeavesNothingInProgress) {
  // Picking theirs by hand first means the step's pick finds nothing to commit.
  repo.git({"cherry-pick", theirs});
  const auto result = step(pick("cherry_pick", theirs));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result,
            StepOutcome{Done{"Nothing to commit: the commit's changes are already here."}});
  // The step ends with cherry-pick --quit, so no CHERRY_PICK_HEAD is left to show a pick in
  // progress.
  EXPECT_EQ(writes().back(), (Args{"cherry-pick", "--quit"}));
  EXPECT_FALSE(has_ref("CHERRY_PICK_HEAD"));
}

TEST_F(HistorySteps, ConflictingCherryPickAndRevertStop) {
  diverge();
  const auto picked = step(pick("cherry_pick", theirs));
  ASSERT_TRUE(picked);
  // The detail is copied from the result, so only the variant, the message and the empty hints are
  // compared.
  EXPECT_EQ(*picked, (StepOutcome{Stopped{"The cherry-pick stopped on conflicts. Resolve them, "
                                          "then continue the cherry-pick, or abort it.",
                                          std::get<Stopped>(*picked).detail, {}}}));
  repo.git({"cherry-pick", "--abort"});

  // A later change to a.txt on main makes reverting ours conflict; the stop leaves REVERT_HEAD
  // set.
  repo.commit("a.txt", "later\n");
  const auto reverted = step(pick("revert", ours));
  ASSERT_TRUE(reverted);
  EXPECT_TRUE(std::holds_alternative<Stopped>(*reverted));
  EXPECT_TRUE(has_ref("REVERT_HEAD"));
}

TEST_F(HistorySteps, AMergeWhileAnotherIsInProgressIsNotJudgedAStop) {
  diverge();
  // A merge run directly stops on conflicts and stays in progress; merging again is refused, which
  // the step reports as Failed, not as the conflict stop.
  repo.git_result({"merge", "side"});
  const auto result = step(merge("side"));
  ASSERT_TRUE(result);
  ASSERT_TRUE(std::holds_alternative<Failed>(*result));
  EXPECT_NE(std::get<Failed>(*result).message, "The merge stopped on conflicts. Resolve them, then continue the merge, or abort it.");
}

TEST_F(HistorySteps, ResetInEachMode) {
  const std::string top = repo.commit("a.txt", "2\n");
  const auto reset = [&](const std::string& mode) {
    return step({{"op", "reset"}, {"hash", base}, {"mode", mode}, {"expectHead", head_info()},
                 {"expectWorktree", root().string()}});
  };
  // Soft keeps the index, so a.txt's change since base is staged; the command ends with -- so the
  // hash cannot be read as a path.
  EXPECT_EQ(*reset("soft"), StepOutcome{Done{"Reset main to " + base.substr(0, 8) +
                                             ": the changes since are staged."}});
  EXPECT_EQ(writes(), (std::vector<Args>{{"reset", "--soft", base, "--"}}));
  EXPECT_EQ(vyn::testing::trim(repo.git({"diff", "--cached", "--name-only"})), "a.txt");

  repo.git({"reset", "-q", "--hard", top});
  // Mixed resets the index too, so the change is left unstaged in the working tree.
  EXPECT_EQ(*reset("mixed"),
            StepOutcome{Done{"Reset main to " + base.substr(0, 8) +
                             ": the changes since are in the working tree, unstaged."}});
  EXPECT_EQ(vyn::testing::trim(repo.git({"diff", "--name-only"})), "a.txt");

  repo.git({"reset", "-q", "--hard", top});
  repo.git({"checkout", "-q", "--detach"});
  // On a detached HEAD the message names HEAD instead of a branch; hard discards the changes,
  // a.txt back to base's content.
  EXPECT_EQ(*reset("hard"), StepOutcome{Done{"Reset HEAD to " + base.substr(0, 8) +
                                             ": uncommitted changes were discarded."}});
  EXPECT_EQ(vyn::testing::read_file(repo / "a.txt"), "1\n");
}

TEST_F(HistorySteps, AHardResetNeedsItsConfirmation) {
  repo.commit("a.txt", "2\n");
  repo.write("a.txt", "uncommitted\n");
  const json value = {{"op", "reset"}, {"hash", base}, {"mode", "hard"},
                      {"expectHead", head_info()}, {"expectWorktree", root().string()}};
  // A hard reset over uncommitted changes ends at NeedsConfirmation without touching the files;
  // its first danger gives the kind and token.
  const auto asked = body(value);
  ASSERT_TRUE(std::holds_alternative<NeedsConfirmation>(asked.end));
  const auto danger = std::get<NeedsConfirmation>(asked.end).dangers.at(0);
  EXPECT_EQ(danger.kind, dto::DangerKind::hard_reset);
  EXPECT_EQ(vyn::testing::read_file(repo / "a.txt"), "uncommitted\n");

  // Passing that kind with its token back confirms the danger, and the reset runs.
  const auto done = body(value, {{danger.kind, danger.token}});
  EXPECT_EQ(done.end, OpEnd{Done{"Reset main to " + base.substr(0, 8) +
                                 ": uncommitted changes were discarded."}});
  EXPECT_EQ(rev("HEAD"), base);
}

TEST_F(HistorySteps, Tags) {
  const auto create = [&](const std::string& name, const json& message) {
    return step({{"op", "create_tag"}, {"name", name}, {"hash", base}, {"message", message},
                 {"expectWorktree", root().string()}});
  };
  // Without a message a lightweight tag is made; -- ends the options before the name.
  EXPECT_EQ(*create("v1", nullptr), StepOutcome{Done{"Created tag v1 at " + base.substr(0, 8) + "."}});
  EXPECT_EQ(writes(), (std::vector<Args>{{"tag", "--", "v1", base}}));
  // With a message the tag is annotated and the message reaches git as given, spaces kept;
  // cat-file confirms a tag object.
  EXPECT_EQ(*create("v2", " notes "), StepOutcome{Done{"Created tag v2 at " + base.substr(0, 8) + "."}});
  EXPECT_EQ(writes(), (std::vector<Args>{{"tag", "-a", "-m", " notes ", "--", "v2", base}}));
  EXPECT_EQ(vyn::testing::trim(repo.git({"cat-file", "-t", "v2"})), "tag");

  // A name already taken fails as a bad_name CoreError before any writing git command runs.
  const auto again = create("v1", nullptr);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), CoreError::make(ErrorCode::bad_name, "A tag named “v1” already exists."));
  EXPECT_TRUE(writes().empty());

  // With remote null, only the local tag is deleted.
  EXPECT_EQ(*step({{"op", "delete_tag"}, {"name", "v1"}, {"remote", nullptr}}),
            StepOutcome{Done{"Deleted tag v1."}});
  EXPECT_EQ(writes(), (std::vector<Args>{{"tag", "-d", "--", "v1"}}));
  EXPECT_FALSE(has_ref("refs/tags/v1"));
}

}  // namespace
}  // namespace vyn::ops

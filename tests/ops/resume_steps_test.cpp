// Continue, abort and skip on real repositories stopped half-way by git: what is staged, the
// command run for each kind, and how a second stop, an empty commit or a moved HEAD is worded.
#include <gtest/gtest.h>

#include "core/ops/local.h"
#include "tests/ops/op_fixture.h"

namespace vyn::ops {
namespace {

using nlohmann::json;
using testing::Args;
using testing::message_of;

// After SetUp, merging side or cherry-picking first conflicts on a.txt, since main changed it too.
// second only adds b.txt.
class ResumeSteps : public testing::OpsTest {
 protected:
  // main and side change a.txt apart; side has a second commit touching b.txt.
  void SetUp() override {
    repo.commit("a.txt", "base\n");
    repo.git({"checkout", "-q", "-b", "side"});
    first = repo.commit("a.txt", "side\n");
    second = repo.commit("b.txt", "side\n");
    repo.git({"checkout", "-q", "main"});
    repo.commit("a.txt", "main\n");
  }

  // head_info() is read at call time, so the expected HEAD matches the repository as it stands
  // when the request is made.
  json continue_request(bool even_with_markers) const {
    return {{"op", "continue"}, {"evenWithMarkers", even_with_markers},
            {"expectHead", head_info()}, {"expectWorktree", root().string()}};
  }

  // Any name other than continue or abort is sent as a skip with a fixed forty-character commit
  // field. Continue always passes evenWithMarkers true.
  StepResult run(const std::string& op) {
    if (op == "continue") return step(continue_request(true));
    if (op == "abort") {
      return step({{"op", "abort"}, {"expectHead", head_info()}, {"expectWorktree", root().string()}});
    }
    return step({{"op", "skip"}, {"expectHead", head_info()}, {"commit", std::string(40, 'a')},
                 {"expectWorktree", root().string()}});
  }

  std::string first, second;
};

TEST_F(ResumeSteps, ContinueOfAMergeStagesTheResolvedFileAndCommits) {
  repo.git_result({"merge", "side"});
  repo.write("a.txt", "both\n");
  runs();
  // writes() lists the commands that changed the repository. The resolved file is added with
  // literal pathspecs before merge --continue, and the merge commit's second parent is side's last
  // commit.
  EXPECT_EQ(*run("continue"), StepOutcome{Done{"Finished the merge: it is committed."}});
  EXPECT_EQ(writes(), (std::vector<Args>{{"--literal-pathspecs", "add", "--", "a.txt"},
                                         {"merge", "--continue"}}));
  EXPECT_FALSE(has_ref("MERGE_HEAD"));
  EXPECT_EQ(rev("HEAD^2"), second);
}

TEST_F(ResumeSteps, MarkersLeftAreRefusedUnlessTheRequestSaysSo) {
  repo.git_result({"merge", "side"});
  runs();
  // With evenWithMarkers false, the markers git left in a.txt refuse the continue; nothing is
  // written and MERGE_HEAD stays. With true, the merge is committed with the markers still in the
  // file.
  const auto refused = body(continue_request(false));
  ASSERT_TRUE(std::holds_alternative<Refused>(refused.end));
  EXPECT_TRUE(writes().empty());
  EXPECT_TRUE(has_ref("MERGE_HEAD"));

  const auto done = body(continue_request(true));
  EXPECT_EQ(done.title, "Continue the merge");
  EXPECT_EQ(done.end, OpEnd{Done{"Finished the merge: it is committed."}});
  EXPECT_NE(vyn::testing::read_file(repo / "a.txt").find("<<<<<<<"), std::string::npos);
  EXPECT_FALSE(has_ref("MERGE_HEAD"));
}

// 250 resolved files are staged by add commands of at most 100 paths each: 100, 100, then 50. Each
// command also has three fixed arguments, "--literal-pathspecs", "add" and "--", hence 3u + n.
TEST_F(ResumeSteps, ManyConflictsAreStagedInGroups) {
  vyn::testing::TempRepo big;
  const auto files = vyn::testing::numbered_files(250);
  vyn::testing::merge_with_conflicts(big, files);
  for (const auto& f : files) big.write(f, "resolved\n");
  auto ctx = context(big.path());
  runs();
  EXPECT_EQ(*run_continue(ctx), StepOutcome{Done{"Finished the merge: it is committed."}});
  const auto written = writes();
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(written[0].size(), 3u + 100u);
  EXPECT_EQ(written[1].size(), 3u + 100u);
  EXPECT_EQ(written[2].size(), 3u + 50u);
  EXPECT_EQ(written[3], (Args{"merge", "--continue"}));
}

// side now has three commits and main changes both files, so the rebase first stops on a.txt.
// After a.txt is resolved, continue stops again on second's b.txt, and the detail names that file.
TEST_F(ResumeSteps, ARebaseStoppingOnTheNextCommitIsStoppedAgain) {
  repo.git({"checkout", "-q", "side"});
  repo.commit("b.txt", "side again\n");
  repo.git({"checkout", "-q", "main"});
  repo.commit("b.txt", "main\n");
  repo.git({"checkout", "-q", "side"});
  ASSERT_NE(repo.git_result({"rebase", "main"}).code, 0);
  repo.write("a.txt", "merged\n");
  const auto again = run("continue");
  ASSERT_TRUE(again);
  ASSERT_TRUE(std::holds_alternative<Stopped>(*again)) << message_of(*again);
  EXPECT_EQ(message_of(*again),
            "The rebase stopped on conflicts. Resolve them, then continue the rebase, or abort it.");
  EXPECT_TRUE(std::get<Stopped>(*again).detail->find("b.txt") != std::string::npos);

  // The last commit changes b.txt too: skipping one conflict meets the next.
  const auto skipped = run("skip");
  ASSERT_TRUE(skipped);
  EXPECT_TRUE(std::holds_alternative<Stopped>(*skipped)) << message_of(*skipped);
  EXPECT_EQ(*run("skip"), StepOutcome{Done{"Skipped the commit; the rebase is finished."}});
  EXPECT_EQ(writes().back(), (Args{"rebase", "--skip"}));
}

TEST_F(ResumeSteps, ACherryPickResolvedToNothingOffersTheSkip) {
  ASSERT_NE(repo.git_result({"cherry-pick", first}).code, 0);
  // Resolving to HEAD's content leaves the picked commit empty. The failure offers a Skip hint
  // naming that commit, and CHERRY_PICK_HEAD stays so the skip can follow.
  repo.write("a.txt", "main\n");  // resolved to what HEAD has
  const auto result = run("continue");
  ASSERT_TRUE(result);
  EXPECT_EQ(*result,
            (StepOutcome{Failed{"With the conflicts resolved this way the commit being applied has "
                                "no changes left (they are already here), and git will not "
                                "continue with an empty commit: skip this commit, or abort the "
                                "cherry-pick.",
                                std::get<Failed>(*result).detail,
                                {dto::OpHint{dto::OpHint::Skip{first}}}}}));
  EXPECT_EQ(writes().back(), (Args{"cherry-pick", "--continue", "--no-edit"}));
  EXPECT_TRUE(has_ref("CHERRY_PICK_HEAD"));
}

TEST_F(ResumeSteps, SkipOfAConflictingCherryPick) {
  ASSERT_NE(repo.git_result({"cherry-pick", first}).code, 0);
  // A skipped single-commit cherry-pick leaves HEAD where the conflict found it.
  const std::string before = rev("HEAD");
  EXPECT_EQ(*run("skip"), StepOutcome{Done{"Skipped the commit; the cherry-pick is finished."}});
  EXPECT_EQ(writes().back(), (Args{"cherry-pick", "--skip"}));
  EXPECT_EQ(rev("HEAD"), before);
  EXPECT_FALSE(has_ref("CHERRY_PICK_HEAD"));
}

TEST_F(ResumeSteps, AbortPutsTheBranchBack) {
  const std::string before = rev("HEAD");
  repo.git_result({"merge", "side"});
  EXPECT_EQ(*run("abort"), StepOutcome{Done{"Aborted the merge: main is back as it was before it."}});
  EXPECT_EQ(writes(), (std::vector<Args>{{"merge", "--abort"}}));
  EXPECT_EQ(rev("HEAD"), before);

  // When detached, the abort wording says "HEAD" where it named the branch before.
  repo.git({"checkout", "-q", "--detach"});
  repo.git_result({"cherry-pick", first});
  EXPECT_EQ(*run("abort"),
            StepOutcome{Done{"Aborted the cherry-pick: HEAD is back as it was before it."}});
}

TEST_F(ResumeSteps, AbortAfterHeadMovedLeavesTheNewCommits) {
  // Picking two commits and committing by hand mid-way moves HEAD. Abort then ends as
  // DoneWithDetail and keeps the hand-made commit instead of rolling back.
  ASSERT_NE(repo.git_result({"cherry-pick", first, second}).code, 0);
  repo.write("a.txt", "resolved\n");
  repo.git({"add", "a.txt"});
  repo.git({"commit", "-q", "-m", "resolved by hand"});
  const std::string moved = rev("HEAD");
  const auto result = run("abort");
  ASSERT_TRUE(result);
  ASSERT_TRUE(std::holds_alternative<DoneWithDetail>(*result)) << message_of(*result);
  EXPECT_EQ(message_of(*result),
            "Stopped the cherry-pick, without going back: commits were made since it started "
            "(HEAD moved), so git leaves them as they are.");
  EXPECT_EQ(rev("HEAD"), moved);
}

TEST_F(ResumeSteps, AMergeHasNoCommitToSkip) {
  repo.git_result({"merge", "side"});
  runs();
  // The merge skip fails with no detail and no hints, and runs no git command.
  EXPECT_EQ(*run("skip"), (StepOutcome{Failed{"A merge has no commit to skip: continue it, or abort it.",
                                              std::nullopt, {}}}));
  EXPECT_TRUE(writes().empty());
}

TEST_F(ResumeSteps, RevertSkipAndNothingInProgress) {
  repo.commit("a.txt", "later\n");
  const std::string target = rev("HEAD~1");
  // Reverting HEAD~1 conflicts with the later change to a.txt. After the skip nothing is in
  // progress, so all three requests are refused as nothing_to_do.
  ASSERT_NE(repo.git_result({"revert", "--no-edit", target}).code, 0);
  EXPECT_EQ(*run("skip"), StepOutcome{Done{"Skipped the commit; the revert is finished."}});
  for (const std::string op : {"continue", "abort", "skip"}) {
    const auto none = run(op);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, ErrorCode::nothing_to_do);
  }
}

}  // namespace
}  // namespace vyn::ops

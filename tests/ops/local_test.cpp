// The git steps of checkout and the branch operations, run on real repositories: the state they
// leave, the messages, and the exact commands written to the command log.
#include "core/ops/local.h"

#include <gtest/gtest.h>

#include "tests/ops/op_fixture.h"

namespace vyn::ops {
namespace {

using testing::Args;

class LocalSteps : public testing::OpsTest {
 protected:
  // Leaves main at the second commit and side at the first. Checking out either branch therefore
  // rewrites a.txt, and the tests can tell which commit HEAD ended on.
  void SetUp() override {
    first = repo.commit("a.txt", "1\n");
    repo.git({"branch", "side"});
    second = repo.commit("a.txt", "2\n");
  }

  // git prints the literal "HEAD" here when HEAD is detached, which the detached-checkout test
  // relies on.
  std::string branch_now() const {
    return vyn::testing::trim(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}));
  }

  // main's upstream is origin/main, a remote-tracking ref set to `at`.
  void upstream_at(const std::string& branch, const std::string& at) {
    // The remote URL leads nowhere, so nothing is ever fetched. The remote-tracking ref is placed
    // directly with update-ref. The branch.<name>.remote and .merge pair is what makes @{upstream}
    // of the branch resolve to origin/<branch>.
    repo.git({"config", "remote.origin.url", "/nonexistent"});
    repo.git({"config", "remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"});
    repo.git({"config", "branch." + branch + ".remote", "origin"});
    repo.git({"config", "branch." + branch + ".merge", "refs/heads/" + branch});
    repo.git({"update-ref", "refs/remotes/origin/" + branch, at});
  }

  // Unwraps a step result. When the step itself errored, this records a test failure with the
  // error's message and hands back a default StepOutcome, so the caller's comparison fails as well
  // instead of dereferencing an error.
  StepOutcome done(StepResult result) {
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    return result ? *result : StepOutcome{};
  }

  // Commit ids from SetUp: side points at first, main at second.
  std::string first;
  std::string second;
};

TEST_F(LocalSteps, CheckoutBranch) {
  const auto ctx = context();
  EXPECT_EQ(done(run_checkout_branch("side", false, ctx)), StepOutcome{Done{"Checked out side."}});
  EXPECT_EQ(branch_now(), "side");
  // --no-guess keeps git from making a tracking branch out of a same-named remote branch. The
  // trailing -- makes side read as a revision, never as a path.
  EXPECT_EQ(writes(), (std::vector<Args>{{"checkout", "--no-guess", "side", "--"}}));
}

TEST_F(LocalSteps, CheckoutWithoutUpstreamRunsNoMerge) {
  repo.git({"checkout", "-q", "side"});
  // Asking for a fast-forward on a branch with no upstream still writes only the checkout. The
  // message says why nothing followed.
  EXPECT_EQ(done(run_checkout_branch("main", true, context())),
            StepOutcome{Done{"Checked out main. It has no upstream branch, so there was nothing to "
                             "fast-forward to."}});
  EXPECT_EQ(writes(), (std::vector<Args>{{"checkout", "--no-guess", "main", "--"}}));
}

TEST_F(LocalSteps, CheckoutFastForwardsToTheUpstream) {
  // main is pulled back to first while its upstream stays at second. The checkout is then followed
  // by merge --ff-only @{upstream}, which brings HEAD to second.
  upstream_at("main", second);
  repo.git({"checkout", "-q", "side"});
  repo.git({"branch", "-f", "main", first});
  EXPECT_EQ(done(run_checkout_branch("main", true, context())),
            StepOutcome{Done{"Checked out main. It was fast-forwarded to origin/main."}});
  EXPECT_EQ(rev("HEAD"), second);
  EXPECT_EQ(writes(), (std::vector<Args>{{"checkout", "--no-guess", "main", "--"},
                                         {"merge", "--ff-only", "@{upstream}"}}));

  // A second run, with main now equal to origin/main, reports it as up to date instead of
  // fast-forwarded.
  repo.git({"checkout", "-q", "side"});
  EXPECT_EQ(done(run_checkout_branch("main", true, context())),
            StepOutcome{Done{"Checked out main. It is up to date with origin/main."}});
}

TEST_F(LocalSteps, CheckoutOfADivergedBranchIsStillDone) {
  // main gets a commit of its own on top of first while origin/main is at second. The two have
  // diverged, so --ff-only must fail.
  upstream_at("main", second);
  repo.git({"checkout", "-q", "side"});
  repo.git({"checkout", "-q", "-B", "main", first});
  repo.commit("own.txt", "own\n");
  repo.git({"checkout", "-q", "side"});
  const auto outcome = done(run_checkout_branch("main", true, context()));
  // A failed fast-forward still counts as done, because the checkout itself happened. git's own
  // refusal goes in the detail, and no hints are offered.
  ASSERT_TRUE(std::holds_alternative<DoneWithDetail>(outcome));
  const auto& d = std::get<DoneWithDetail>(outcome);
  EXPECT_EQ(d.message,
            "Checked out main. It could not be fast-forwarded to origin/main: main has commits of "
            "its own that origin/main does not have.");
  EXPECT_TRUE(d.detail && d.detail->find("Not possible to fast-forward") != std::string::npos);
  EXPECT_TRUE(d.hints.empty());
  EXPECT_EQ(branch_now(), "main");
}

TEST_F(LocalSteps, AFailedCheckoutIsExplainedAndNotFastForwarded) {
  // The worktree's a.txt differs from both branches' contents, so git refuses the checkout. The
  // fast-forward must then never be attempted.
  upstream_at("side", first);
  repo.write("a.txt", "mine\n");
  const auto outcome = done(run_checkout_branch("side", true, context()));
  ASSERT_TRUE(std::holds_alternative<Failed>(outcome));
  EXPECT_EQ(std::get<Failed>(outcome).message,
            "Your uncommitted changes to a.txt would be overwritten by checkout. Commit or stash "
            "them first.");
  EXPECT_EQ(writes(), (std::vector<Args>{{"checkout", "--no-guess", "side", "--"}}));
}

TEST_F(LocalSteps, CheckoutRemoteBranchTracksIt) {
  // feature exists only as refs/remotes/origin/feature, so the step has to create the local
  // branch.
  upstream_at("feature", first);
  EXPECT_EQ(done(run_checkout_remote("origin/feature", "feature", context())),
            StepOutcome{Done{"Checked out origin/feature as feature, which tracks it."}});
  EXPECT_EQ(branch_now(), "feature");
  EXPECT_EQ(vyn::testing::trim(repo.git({"rev-parse", "--abbrev-ref", "feature@{upstream}"})),
            "origin/feature");
  // The full ref name is passed, so the branch is created from the remote-tracking ref and set to
  // track it.
  EXPECT_EQ(writes(), (std::vector<Args>{{"checkout", "-b", "feature", "--track",
                                          "refs/remotes/origin/feature"}}));
}

TEST_F(LocalSteps, CheckoutCommitDetaches) {
  EXPECT_EQ(done(run_checkout_commit(first, context())),
            StepOutcome{Done{"Checked out " + first.substr(0, 8) +
                             ": HEAD is detached (no branch is checked out)."}});
  EXPECT_EQ(branch_now(), "HEAD");
  EXPECT_EQ(rev("HEAD"), first);
  EXPECT_EQ(writes(), (std::vector<Args>{{"checkout", "--detach", first, "--"}}));
}

TEST_F(LocalSteps, CreateBranch) {
  const auto ctx = context();
  // Without checkout the branch is made with git branch and HEAD stays on main. With checkout it
  // is one checkout -b.
  EXPECT_EQ(done(run_create_branch("new", first, false, ctx)),
            StepOutcome{Done{"Created branch new."}});
  EXPECT_EQ(rev("new"), first);
  EXPECT_EQ(branch_now(), "main");
  EXPECT_EQ(writes(), (std::vector<Args>{{"branch", "--", "new", first}}));

  EXPECT_EQ(done(run_create_branch("other", first, true, ctx)),
            StepOutcome{Done{"Created branch other and checked it out."}});
  EXPECT_EQ(branch_now(), "other");
  EXPECT_EQ(writes(), (std::vector<Args>{{"checkout", "-b", "other", first}}));
}

// A new branch and an existing one that would sit beside it as a folder: git's checkout -b would
// move the index and the files before finding that out, and leave HEAD where it was.
TEST_F(LocalSteps, ABranchInTheWayAsAFolderIsRefusedBeforeAnythingRuns) {
  // origin/topic is the start point for the remote-checkout cases; it sits at first, like the
  // create cases' start point.
  repo.git({"update-ref", "refs/remotes/origin/topic", first});
  struct Case {
    std::string existing;
    std::string wanted;
    bool checkout_remote;
  };
  // The cases cover a new name nested under an existing branch, an existing branch nested under
  // the new name, a deeper nesting, and the first two again through a remote checkout.
  for (const Case& c : {Case{"feature", "feature/x", false}, Case{"feature/x", "feature", false},
                        Case{"team/a", "team/a/b/c", false}, Case{"feature", "feature/x", true},
                        Case{"feature/x", "feature", true}}) {
    SCOPED_TRACE(c.existing + " / " + c.wanted + (c.checkout_remote ? " remote" : ""));
    repo.git({"branch", c.existing, first});
    // The target lacks b.txt, which HEAD has: a checkout would delete it and stage that.
    repo.commit("b.txt", c.existing + c.wanted + "\n");
    // HEAD and the index are captured before the step, so the checks below can show the refusal
    // touched neither.
    const std::string head = rev("HEAD");
    const std::string index = repo.git({"ls-files", "-s"});
    runs();
    const auto result = c.checkout_remote ? run_checkout_remote("origin/topic", c.wanted, context())
                                          : run_create_branch(c.wanted, first, true, context());
    // The refusal is an error of the step, not a Failed outcome, and it comes before any git
    // write.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::bad_name);
    EXPECT_EQ(result.error().message, "\u201c" + c.wanted +
                                          "\u201d can't be a branch name: the branch \u201c" +
                                          c.existing + "\u201d is in the way.");
    EXPECT_EQ(writes(), std::vector<Args>{});
    EXPECT_EQ(branch_now(), "main");
    EXPECT_EQ(rev("HEAD"), head);
    EXPECT_EQ(repo.git({"ls-files", "-s"}), index);
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
    // b.txt still being on disk shows no checkout toward first ran, since that checkout would have
    // deleted it.
    EXPECT_TRUE(std::filesystem::exists(repo / "b.txt"));
    EXPECT_FALSE(has_ref("refs/heads/" + c.wanted));
    // The blocking branch is dropped, so the next case starts without it.
    repo.git({"branch", "-D", c.existing});
  }
  // Names that only share a beginning are no collision.
  repo.git({"branch", "feature", first});
  // feature-2 and feat/x only share a prefix with feature and do not nest under it, so both are
  // created.
  EXPECT_EQ(done(run_create_branch("feature-2", first, false, context())),
            StepOutcome{Done{"Created branch feature-2."}});
  EXPECT_EQ(done(run_create_branch("feat/x", first, false, context())),
            StepOutcome{Done{"Created branch feat/x."}});
}

TEST_F(LocalSteps, CreatingABranchThatExistsRunsNothing) {
  // side already exists, so the name is refused before anything is written and side stays at
  // first.
  const auto result = run_create_branch("side", second, false, context());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CoreError::make(ErrorCode::bad_name, "A branch named “side” already exists."));
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(rev("side"), first);
}

TEST_F(LocalSteps, RenameBranch) {
  EXPECT_EQ(done(run_rename_branch("side", "renamed", context())),
            StepOutcome{Done{"Renamed branch side to renamed."}});
  EXPECT_FALSE(has_ref("refs/heads/side"));
  EXPECT_EQ(rev("renamed"), first);
}

TEST_F(LocalSteps, DeleteBranchLetsGitGuardUnmergedWorkUnlessConfirmed) {
  repo.git({"checkout", "-q", "side"});
  // side now has a commit that main lacks, so git's branch -d will refuse to delete it.
  const std::string own = repo.commit("own.txt", "own\n");
  repo.git({"checkout", "-q", "main"});
  const auto ctx = context();

  const auto refused = done(run_delete_branch("side", ctx, {}));
  ASSERT_TRUE(std::holds_alternative<Failed>(refused));
  EXPECT_TRUE(has_ref("refs/heads/side"));
  EXPECT_EQ(writes(), (std::vector<Args>{{"branch", "-d", "--", "side"}}));

  // Only a confirmed danger of kind delete_unmerged_branch, built here with the id of side's own
  // commit, switches the delete to -D.
  const dto::Danger confirmed{dto::DangerKind::delete_unmerged_branch, "m", std::nullopt, own};
  EXPECT_EQ(done(run_delete_branch("side", ctx, {confirmed})),
            StepOutcome{Done{"Deleted branch side."}});
  EXPECT_FALSE(has_ref("refs/heads/side"));
  EXPECT_EQ(writes(), (std::vector<Args>{{"branch", "-D", "--", "side"}}));
}

TEST_F(LocalSteps, OtherDangersDoNotForceTheDelete) {
  repo.git({"checkout", "-q", "side"});
  repo.commit("own.txt", "own\n");
  repo.git({"checkout", "-q", "main"});
  // A danger of a different kind leaves the plain -d in place. The outcome is ignored; only the
  // command written matters.
  const dto::Danger other{dto::DangerKind::delete_unmerged_branch_with_worktree, "m", std::nullopt,
                          std::nullopt};
  done(run_delete_branch("side", context(), {other}));
  EXPECT_EQ(writes(), (std::vector<Args>{{"branch", "-d", "--", "side"}}));
}

TEST_F(LocalSteps, AStoppedOperationStartsNoGit) {
  auto ctx = context();
  // The stop is signalled before the step begins, so it returns the error "Stopped." and HEAD
  // remains on main.
  ctx.stop->signal();
  const auto result = run_checkout_branch("side", false, ctx);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Stopped.");
  EXPECT_EQ(branch_now(), "main");
}

TEST_F(LocalSteps, SharedReads) {
  const auto ctx = context();
  EXPECT_EQ(local::current_branch(ctx).value(), "main");
  EXPECT_EQ(local::head_commit(ctx).value(), second);
  EXPECT_TRUE(local::commit_exists(ctx, "side").value());
  // A name that resolves to nothing yields false rather than an error.
  EXPECT_FALSE(local::commit_exists(ctx, "nosuch").value());
  repo.git({"checkout", "-q", "--detach"});
  // Once HEAD is detached, current_branch gives no value. The context was made before the detach,
  // so it reads the repository's live state.
  EXPECT_EQ(local::current_branch(ctx).value(), std::nullopt);
  // Every git command these reads ran must be recorded as a read.
  for (const auto& record : runs()) EXPECT_EQ(record.kind, git::CommandKind::read);
}

}  // namespace
}  // namespace vyn::ops

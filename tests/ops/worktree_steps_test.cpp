// Adding, removing and pruning worktrees on real repositories: the branch forms, a removal
// re-checked against what the user confirmed, the active worktree handed back to the main one,
// the branch deleted with it, and stale entries pruned.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/ops/worktree.h"
#include "core/repo/repo.h"
#include "core/repo/state.h"
#include "tests/ops/op_fixture.h"

namespace vyn::ops {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Args;
using testing::message_of;
using DK = dto::DangerKind;

// Each test has one commit, a side branch at it, and place, the canonical form of a temporary
// folder where linked worktrees go. Using the canonical form keeps expected paths built from place
// equal to the paths the steps report.
class WorktreeSteps : public testing::OpsTest {
 protected:
  void SetUp() override {
    base = repo.commit("a.txt", "1\n");
    repo.git({"branch", "side"});
    place = repo::canonical(dir.path());
  }

  // The branch JSON takes one of three forms: create with at, existing, or detach.
  json add(const fs::path& path, const json& branch) const {
    return {{"op", "worktree_add"}, {"path", path.string()}, {"branch", branch}};
  }
  json remove(const fs::path& path, bool delete_branch = false) const {
    return {{"op", "worktree_remove"}, {"path", path.string()}, {"deleteBranch", delete_branch}};
  }
  // A linked worktree at place/name on `branch`.
  fs::path linked(const std::string& name, const std::string& branch) {
    // This helper runs git worktree add directly, not through a step, to prepare a worktree for
    // the tests to act on.
    const fs::path path = place / name;
    repo.git({"worktree", "add", "-q", path.string(), branch});
    return path;
  }

  // Porcelain output lists each worktree's path on its own line. The tests search it for a path to
  // see whether git still lists a worktree.
  std::string listed() const { return repo.git({"worktree", "list", "--porcelain"}); }

  vyn::testing::TempDir dir;
  fs::path place;
  std::string base;
};

// Each branch form maps to its own git arguments. create gives -b with the name, then "--", the
// path and the start commit; existing gives the branch after the path. Detaching into an existing
// empty folder is accepted. Commits are shown as their first 8 characters.
TEST_F(WorktreeSteps, AddInEachBranchForm) {
  EXPECT_EQ(*step(add(place / "new", {{"create", "feature"}, {"at", base}})),
            StepOutcome{Done{"Created a worktree at " + (place / "new").string() +
                             ", on a new branch feature, at " + base.substr(0, 8) + "."}});
  EXPECT_EQ(writes(), (std::vector<Args>{{"worktree", "add", "-b", "feature", "--",
                                          (place / "new").string(), base}}));
  EXPECT_EQ(*step(add(place / "old", {{"existing", "side"}})),
            StepOutcome{Done{"Created a worktree at " + (place / "old").string() + ", on branch side."}});
  EXPECT_EQ(writes(), (std::vector<Args>{{"worktree", "add", "--", (place / "old").string(), "side"}}));
  fs::create_directory(place / "empty");
  EXPECT_EQ(*step(add(place / "empty", {{"detach", base}})),
            StepOutcome{Done{"Created a worktree at " + (place / "empty").string() + ", at " +
                             base.substr(0, 8) + ", detached (no branch checked out)."}});
  EXPECT_NE(listed().find((place / "empty").string()), std::string::npos);
}

TEST_F(WorktreeSteps, AddWhoseHookFailsSaysTheWorktreeWasMade) {
  // The post-checkout hook runs after git has made the worktree and exits with 1. The result is
  // Failed but says the worktree exists, and the detail keeps the hook's stderr.
  repo.write(".git/hooks/post-checkout", "#!/bin/sh\necho broken hook >&2\nexit 1\n");
  ::chmod((repo.path() / ".git/hooks/post-checkout").c_str(), 0755);
  const auto result = step(add(place / "hooked", {{"existing", "side"}}));
  ASSERT_TRUE(result);
  ASSERT_TRUE(std::holds_alternative<Failed>(*result)) << message_of(*result);
  EXPECT_EQ(message_of(*result),
            "The worktree at " + (place / "hooked").string() +
                " was created, but git reported a failure after making it (a hook that failed, "
                "most likely; git's output is below).");
  EXPECT_NE(std::get<Failed>(*result).detail->find("broken hook"), std::string::npos);
}

TEST_F(WorktreeSteps, AnAddGitRefusesIsWordedWithGitsErrorNotItsProgress) {
  // Where git keeps its worktrees' folders is taken by a file.
  repo.write(".git/worktrees", "");
  // With a file where git's worktrees folder should be, git refuses the add. The message is git's
  // fatal line as it stands, not its progress output.
  const auto result = step(add(place / "x", {{"create", "x"}, {"at", base}}));
  ASSERT_TRUE(result);
  ASSERT_TRUE(std::holds_alternative<Failed>(*result)) << message_of(*result);
  EXPECT_EQ(message_of(*result),
            "fatal: could not create leading directories of '.git/worktrees/x': Not a directory");
}

// The confirmation's token belongs to the state at the time it was asked for. After a.txt is
// rewritten with other content, the old danger is refused and nothing is written. Asking again
// gives a new token, which does remove the worktree, with --force because of the tracked change.
TEST_F(WorktreeSteps, RemoveWithWorkIsReCheckedAgainstTheConfirmation) {
  const fs::path wt = linked("work", "side");
  vyn::testing::write_file(wt / "a.txt", "changed\n");
  const json value = remove(wt);
  const auto asked = body(value);
  ASSERT_TRUE(std::holds_alternative<NeedsConfirmation>(asked.end));
  const auto danger = std::get<NeedsConfirmation>(asked.end).dangers.at(0);
  EXPECT_EQ(danger.kind, DK::remove_worktree_with_work);

  // The file changes after the user confirmed: nothing is removed.
  vyn::testing::write_file(wt / "a.txt", "changed again, longer\n");
  EXPECT_EQ(step(value, {danger}).value(),
            (StepOutcome{Failed{"It changed since you confirmed; nothing was removed.", std::nullopt, {}}}));
  EXPECT_TRUE(fs::exists(wt / "a.txt"));
  EXPECT_TRUE(writes().empty());

  const auto again = body(value);
  const auto fresh = std::get<NeedsConfirmation>(again.end).dangers.at(0);
  EXPECT_EQ(body(value, {{fresh.kind, fresh.token}}).end,
            OpEnd{Done{"Removed the worktree at " + wt.string() + "."}});
  EXPECT_EQ(writes(), (std::vector<Args>{{"worktree", "remove", "--force", "--", wt.string()}}));
  EXPECT_FALSE(fs::exists(wt));
}

// The .gitignore commit is moved onto side, so the linked worktree ignores build.log. The only
// danger is the ignored file, and the removal runs without --force.
TEST_F(WorktreeSteps, IgnoredFilesAloneAddNoForce) {
  repo.commit(".gitignore", "*.log\n");
  repo.git({"branch", "-f", "side"});
  const fs::path wt = linked("ignored", "side");
  vyn::testing::write_file(wt / "build.log", "log\n");
  const json value = remove(wt);
  const auto asked = body(value);
  ASSERT_TRUE(std::holds_alternative<NeedsConfirmation>(asked.end));
  const auto danger = std::get<NeedsConfirmation>(asked.end).dangers.at(0);
  EXPECT_EQ(danger.kind, DK::remove_worktree_ignored_files);
  EXPECT_EQ(body(value, {{danger.kind, danger.token}}).end,
            OpEnd{Done{"Removed the worktree at " + wt.string() + "."}});
  EXPECT_EQ(writes(), (std::vector<Args>{{"worktree", "remove", "--", wt.string()}}));
}

// ctx.repo is built with the linked worktree as its active one. The activate_main hook records
// whether git still lists that worktree when it is called; "1" shows that the switch to the main
// worktree comes before the removal.
TEST_F(WorktreeSteps, RemovingTheActiveWorktreeMakesTheMainOneActiveFirst) {
  const fs::path wt = linked("active", "side");
  auto ctx = context();
  ctx.repo = std::make_shared<repo::Repo>(repo::RepoInit{
      .id = 1,
      .root_path = root(),
      .common_dir = (root() / ".git").string(),
      .runner = git::GitRunner(log),
      .active_worktree = wt.string(),
      .adopted = true,
      .state = repo::RepoState(repo::RepoFacts{}, repo::ViewOptions{}, 1)});
  std::vector<std::string> order;
  ctx.activate_main = [&]() -> Result<void> {
    order.push_back("activate, worktree listed: " +
                    std::to_string(listed().find(wt.string()) != std::string::npos));
    ctx.repo->set_worktree(root().string());
    return {};
  };
  EXPECT_EQ(*step(remove(wt), {}, &ctx),
            StepOutcome{Done{"Removed the worktree at " + wt.string() + ". The main worktree, " +
                             root().string() + ", is active now."}});
  EXPECT_EQ(order, std::vector<std::string>{"activate, worktree listed: 1"});
  EXPECT_EQ(ctx.repo->worktree(), root().string());

  // A closed repository: the switch's error ends it, nothing removed.
  repo.git({"branch", "side2"});
  const fs::path again = linked("again", "side2");
  ctx.repo->set_worktree(again.string());
  // If the switch to the main worktree fails, the step returns that error as its own, and the
  // linked worktree is still on disk.
  ctx.activate_main = [] { return fail(ErrorCode::unknown_repo, "No open repository has id 1."); };
  const auto closed = step(remove(again), {}, &ctx);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code, ErrorCode::unknown_repo);
  EXPECT_TRUE(fs::exists(again));
}

// With deleteBranch set, the removal is followed by branch -d. In the second case the branch own
// gets a commit made inside its worktree, so -d refuses it. The outcome is DoneWithDetail, the
// removal stands and the branch stays.
TEST_F(WorktreeSteps, RemoveWithItsBranch) {
  const fs::path wt = linked("with-branch", "side");
  EXPECT_EQ(*step(remove(wt, true)),
            StepOutcome{Done{"Removed the worktree at " + wt.string() + ". Deleted branch side."}});
  EXPECT_EQ(writes().back(), (Args{"branch", "-d", "--", "side"}));
  EXPECT_FALSE(has_ref("refs/heads/side"));

  // An unmerged branch: git refuses -d, and the removal stays done.
  repo.git({"branch", "own", base});
  const fs::path own = linked("own", "own");
  vyn::testing::TempRepo in_wt(own);
  in_wt.commit("b.txt", "own\n");
  const auto kept = step(remove(own, true));
  ASSERT_TRUE(kept);
  ASSERT_TRUE(std::holds_alternative<DoneWithDetail>(*kept)) << message_of(*kept);
  EXPECT_TRUE(message_of(*kept).starts_with("Removed the worktree at " + own.string() +
                                            ". Branch “own” was not deleted: "));
  EXPECT_TRUE(has_ref("refs/heads/own"));
}

// The -f lets side be checked out in a second worktree as well. Deleting the branch together with
// the first worktree is declined, and the outcome carries a MakeActive hint pointing at the
// worktree that still holds side.
TEST_F(WorktreeSteps, ABranchHeldByAThirdWorktreeIsKept) {
  const fs::path first = linked("first", "side");
  const fs::path second = place / "second";
  repo.git({"worktree", "add", "-q", "-f", second.string(), "side"});
  const auto result = step(remove(first, true));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (StepOutcome{DoneWithDetail{
                         "Removed the worktree at " + first.string() +
                             ". Branch “side” was not deleted: it is checked out in the worktree "
                             "at " + second.string() + " too.",
                         std::nullopt, {dto::OpHint{dto::OpHint::MakeActive{second.string()}}}}}));
  EXPECT_TRUE(has_ref("refs/heads/side"));
}

// The detached worktree gets its submodule initialised inside it. The removal fails with an
// explanation, and the detail is compared with itself because it is git's own text. The folder
// stays.
TEST_F(WorktreeSteps, AWorktreeWithSubmodulesIsExplained) {
  vyn::testing::TempRepo sub;
  sub.commit("s.txt", "s\n");
  repo.git({"submodule", "add", "-q", sub.path().string(), "sub"});
  repo.git({"commit", "-q", "-m", "sub"});
  const fs::path wt = place / "with-sub";
  repo.git({"worktree", "add", "-q", "--detach", wt.string()});
  vyn::testing::TempRepo(wt).git({"submodule", "update", "-q", "--init"});
  const auto result = step(remove(wt));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (StepOutcome{Failed{
                         "git does not remove a worktree that contains submodules, even a clean "
                         "one (git's message is below), so nothing was removed. Deinitialize them "
                         "there first (git submodule deinit --all), then remove the worktree again.",
                         std::get<Failed>(*result).detail, {}}}));
  EXPECT_TRUE(fs::exists(wt));
}

TEST_F(WorktreeSteps, NoLongerAWorktree) {
  // A path that was never a worktree gives a Failed outcome with no detail.
  EXPECT_EQ(*step(remove(place / "never")),
            (StepOutcome{Failed{"Nothing was removed: " + (place / "never").string() +
                                    " is no longer a worktree of this repository.",
                                std::nullopt, {}}}));
}

// The first prune finds no missing folders. Then a detached worktree gets a commit that only its
// HEAD reaches, and its folder is deleted. Asking now yields dangers, one of them
// prune_worktrees_loses_commits. Every danger is confirmed before the prune runs.
TEST_F(WorktreeSteps, PruneThatLosesCommits) {
  EXPECT_EQ(*step({{"op", "worktree_prune"}}),
            StepOutcome{Done{"Nothing to prune: every worktree git lists has its folder."}});
  const fs::path wt = place / "lost";
  repo.git({"worktree", "add", "-q", "--detach", wt.string()});
  vyn::testing::TempRepo in_wt(wt);
  in_wt.commit("only-here.txt", "x\n");
  fs::remove_all(wt);

  const json value = {{"op", "worktree_prune"}};
  const auto asked = body(value);
  ASSERT_TRUE(std::holds_alternative<NeedsConfirmation>(asked.end));
  const auto& dangers = std::get<NeedsConfirmation>(asked.end).dangers;
  std::vector<dto::Confirmed> confirmed;
  bool loses = false;
  for (const auto& d : dangers) {
    confirmed.push_back({d.kind, d.token});
    loses = loses || d.kind == DK::prune_worktrees_loses_commits;
  }
  EXPECT_TRUE(loses);
  EXPECT_EQ(body(value, confirmed).end,
            OpEnd{Done{"Pruned 1 stale worktree entry, whose folders were gone: " + wt.string() + "."}});
  EXPECT_EQ(listed().find(wt.string()), std::string::npos);
}

// Locking the worktree before its folder is removed makes git keep its entry. The message still
// reports nothing to prune and counts the locked missing worktree separately.
TEST_F(WorktreeSteps, ALockedMissingWorktreeIsKept) {
  const fs::path wt = linked("locked", "side");
  repo.git({"worktree", "lock", wt.string()});
  fs::remove_all(wt);
  EXPECT_EQ(*step({{"op", "worktree_prune"}}),
            StepOutcome{Done{"Nothing to prune: every worktree git lists has its folder. 1 missing "
                             "worktree is locked, so git keeps it."}});
}

}  // namespace
}  // namespace vyn::ops

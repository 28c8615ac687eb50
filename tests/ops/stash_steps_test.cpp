// The stash kinds on real repositories: what is stashed, stashes found by hash, and the wording
// of stashes that cannot be applied, saying whether the stash is kept.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "core/ops/stash.h"
#include "tests/ops/op_fixture.h"

namespace vyn::ops {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Args;
using testing::message_of;

// Each test starts from one commit of a.txt holding "1\n", whose hash is kept in base. The helpers
// build the JSON requests the steps take and read the stash list back through git itself, so every
// check sees the repository rather than the code's own view of it.
class StashSteps : public testing::OpsTest {
 protected:
  void SetUp() override { base = repo.commit("a.txt", "1\n"); }

  // A null message becomes a JSON null, which is how the tests ask for a stash with no message.
  // expectWorktree pins the request to this fixture's worktree root.
  json save(const json& message, bool untracked) const {
    return {{"op", "stash_save"}, {"message", message}, {"includeUntracked", untracked},
            {"expectWorktree", root().string()}};
  }
  // The stash is named by its commit hash, not by its stash@{n} position. The step has to find
  // where that hash sits in the list at the moment it runs.
  json on(const std::string& op, const std::string& hash) const {
    return {{"op", op}, {"stash", hash}, {"expectWorktree", root().string()}};
  }
  // Resolves stash@{n} to its full commit hash. The default of 0 is the newest stash.
  std::string stash_hash(int n = 0) const { return rev("stash@{" + std::to_string(n) + "}"); }
  std::string stash_subject(int n = 0) const {
    // git writes the subject of a stash commit itself, so the tests read it back here rather than
    // spelling it out when they build the expected label.
    return vyn::testing::trim(repo.git({"log", "-1", "--format=%s", "stash@{" + std::to_string(n) + "}"}));
  }
  std::size_t stash_count() const {
    // Counts the newline-ended lines of git stash list, one per stash. An empty list counts as 0.
    const auto out = repo.git({"stash", "list"});
    return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
  }

  std::string base;
};

// Including untracked files takes new.txt out of the working tree and returns a.txt to its
// committed "1\n". The one write is a push with --include-untracked, whose "--" ends the options.
TEST_F(StashSteps, SaveWithUntrackedFiles) {
  repo.write("a.txt", "changed\n");
  repo.write("new.txt", "new\n");
  EXPECT_EQ(*step(save(nullptr, true)),
            StepOutcome{Done{"Stashed your changes and untracked files as stash@{0}."}});
  EXPECT_EQ(writes(), (std::vector<Args>{{"stash", "push", "--include-untracked", "--"}}));
  EXPECT_FALSE(std::filesystem::exists(repo / "new.txt"));
  EXPECT_EQ(vyn::testing::read_file(repo / "a.txt"), "1\n");
}

TEST_F(StashSteps, SaveMessages) {
  repo.write("a.txt", "changed\n");
  // A message of only spaces counts as no message: the push carries no --message argument at all.
  EXPECT_EQ(*step(save("   ", false)), StepOutcome{Done{"Stashed your changes as stash@{0}."}});
  EXPECT_EQ(writes(), (std::vector<Args>{{"stash", "push", "--"}}));
  repo.write("a.txt", "changed again\n");
  // A message with text is passed as it was given, surrounding spaces included, as a single
  // --message= argument.
  ASSERT_TRUE(step(save("  wip  ", false)));
  EXPECT_EQ(writes(), (std::vector<Args>{{"stash", "push", "--message=  wip  ", "--"}}));
}

// Both cases here are errors of the Result, not Failed outcomes. With only an untracked file
// present, the wording points at the include option. Once that file is removed, the general
// wording is used even with untracked files included.
TEST_F(StashSteps, NothingToStash) {
  repo.write("untracked.txt", "u\n");
  const auto tracked = step(save(nullptr, false));
  ASSERT_FALSE(tracked);
  EXPECT_EQ(tracked.error(),
            CoreError::make(ErrorCode::nothing_to_do,
                            "Nothing to stash: no tracked file has changed (untracked files are "
                            "stashed only when you include them)."));
  std::filesystem::remove(repo / "untracked.txt");
  const auto all = step(save(nullptr, true));
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message, "Nothing to stash: there are no uncommitted changes.");
}

// A fresh repository has a staged file but no HEAD to stash on. run_stash_save is called directly
// with a context for that repository. It returns a successful Result holding a Failed outcome,
// unlike the nothing-to-stash errors above.
TEST_F(StashSteps, NothingToStashOnBeforeTheFirstCommit) {
  vyn::testing::TempRepo empty;
  empty.write("a.txt", "x\n");
  empty.git({"add", "a.txt"});
  auto ctx = context(empty.path());
  const auto result = run_stash_save(std::nullopt, false, ctx);
  ASSERT_TRUE(result);
  ASSERT_TRUE(std::holds_alternative<Failed>(*result));
  EXPECT_EQ(message_of(*result), "There is nothing to stash on yet: this branch has no commits.");
}

// Applying keeps the stash and runs apply --index on the stash's current position. The checkout
// then discards the applied change, so the pop that follows meets a clean a.txt and brings back
// "changed\n" while dropping the stash.
TEST_F(StashSteps, ApplyKeepsAndPopDrops) {
  repo.write("a.txt", "changed\n");
  repo.git({"stash", "push", "-q", "-m", "wip"});
  const std::string hash = stash_hash();
  const std::string label = "stash@{0} (“" + stash_subject() + "”)";
  EXPECT_EQ(*step(on("stash_apply", hash)),
            StepOutcome{Done{"Applied " + label +
                             ": its changes are in the working tree, and the stash is kept."}});
  EXPECT_EQ(writes(), (std::vector<Args>{{"stash", "apply", "--index", "stash@{0}"}}));
  repo.git({"checkout", "--", "a.txt"});
  EXPECT_EQ(*step(on("stash_pop", hash)),
            StepOutcome{Done{"Popped " + label +
                             ": its changes are in the working tree, and the stash is dropped."}});
  EXPECT_EQ(stash_count(), 0u);
  EXPECT_EQ(vyn::testing::read_file(repo / "a.txt"), "changed\n");

  // Popped meanwhile: nothing runs.
  runs();
  // By now the hash is no longer in the stash list. The result is a Failed outcome with an empty
  // detail string, and no git write is made.
  EXPECT_EQ(*step(on("stash_pop", hash)),
            (StepOutcome{Failed{"That stash no longer exists: it was dropped or popped since the "
                                "list was shown. Nothing was changed.",
                                std::string(), {}}}));
  EXPECT_TRUE(writes().empty());
}

// The second push moves the older stash from stash@{0} to stash@{1}. Asking for it by hash makes
// the step apply stash@{1} and bring back the older content.
TEST_F(StashSteps, AStashIsFoundByItsHashWhereverItIsNow) {
  repo.write("a.txt", "older\n");
  repo.git({"stash", "push", "-q"});
  const std::string older = stash_hash();
  repo.write("a.txt", "newer\n");
  repo.git({"stash", "push", "-q"});
  ASSERT_TRUE(step(on("stash_apply", older)));
  EXPECT_EQ(writes(), (std::vector<Args>{{"stash", "apply", "--index", "stash@{1}"}}));
  EXPECT_EQ(vyn::testing::read_file(repo / "a.txt"), "older\n");
}

// A file staged as one version and changed further comes back staged and changed as it was.
TEST_F(StashSteps, PopAndApplyBringBackWhatWasStaged) {
  // The same scenario runs once for apply and once for pop. The hard reset and stash clear at the
  // end of each pass leave the next pass with a clean tree and an empty stash list.
  for (const std::string op : {"stash_apply", "stash_pop"}) {
    SCOPED_TRACE(op);
    repo.write("a.txt", "staged\n");
    repo.git({"add", "a.txt"});
    repo.write("a.txt", "staged and changed\n");
    repo.git({"stash", "push", "-q", "-m", "wip"});
    const std::string label = "stash@{0} (“" + stash_subject() + "”)";
    const auto result = step(on(op, stash_hash()));
    ASSERT_TRUE(result);
    EXPECT_EQ(message_of(*result),
              op == "stash_pop"
                  ? "Popped " + label + ": its changes are in the working tree, and the stash is dropped."
                  : "Applied " + label + ": its changes are in the working tree, and the stash is kept.");
    // git show :a.txt prints the index copy of a.txt. It holds the staged "staged\n", while the
    // working file keeps the further change.
    EXPECT_EQ(repo.git({"show", ":a.txt"}), "staged\n");
    EXPECT_EQ(vyn::testing::read_file(repo / "a.txt"), "staged and changed\n");
    EXPECT_EQ(stash_count(), op == "stash_pop" ? 0u : 1u);
    repo.git({"reset", "-q", "--hard"});
    repo.git({"stash", "clear"});
  }
}

// The staged part no longer applies to the index (HEAD took the same change since): the
// changes come back unstaged, and a pop keeps the stash that still holds the staged state.
TEST_F(StashSteps, StagedChangesThatNoLongerApplyComeBackUnstagedAndThePopKeepsTheStash) {
  for (const std::string op : {"stash_apply", "stash_pop"}) {
    SCOPED_TRACE(op);
    repo.commit("a.txt", "1\n2\n3\n4\n5\n");
    repo.write("a.txt", "one\n2\n3\n4\n5\n");
    repo.git({"add", "a.txt"});
    repo.write("a.txt", "one\n2\n3\n4\nfive\n");
    repo.git({"stash", "push", "-q", "-m", "wip"});
    const std::string hash = stash_hash();
    const std::string label = "stash@{0} (“" + stash_subject() + "”)";
    // Another change makes HEAD's tree differ from the stash's index, or git would not try it.
    repo.write(op + ".txt", "other\n");
    repo.git({"add", op + ".txt"});
    repo.commit("a.txt", "one\n2\n3\n4\n5\n");
    runs();
    const auto result = step(on(op, hash));
    ASSERT_TRUE(result);
    const auto* done = std::get_if<DoneWithDetail>(&*result);
    ASSERT_TRUE(done) << message_of(*result);
    const std::string unstaged =
        ": its changes are in the working tree, but none of them is staged: what the stash had "
        "staged does not apply to the index as it is now.";
    EXPECT_EQ(done->message,
              op == "stash_pop"
                  ? "Applied " + label + unstaged +
                        " The stash is kept, not dropped, since it still holds the staged "
                        "changes: drop it once you no longer need it."
                  : "Applied " + label + unstaged + " The stash is kept.");
    // The detail carries git's output from the refused --index attempt, which includes git's own
    // "Try without --index" hint.
    EXPECT_NE(done->detail.value_or("").find("Try without --index"), std::string::npos);
    const std::string verb = op == "stash_pop" ? "pop" : "apply";
    // Two writes: first the requested verb with --index, which git refuses, then a plain apply.
    // The second command is apply for both kinds, so a pop never drops the stash in this case.
    EXPECT_EQ(writes(), (std::vector<Args>{{"stash", verb, "--index", "stash@{0}"},
                                           {"stash", "apply", "stash@{0}"}}));
    EXPECT_EQ(vyn::testing::read_file(repo / "a.txt"), "one\n2\n3\n4\nfive\n");
    // The stash list still has exactly the original stash at stash@{0}, so neither the failed
    // --index pop nor the fallback touched it.
    EXPECT_EQ(stash_count(), 1u);
    EXPECT_EQ(stash_hash(), hash);
    repo.git({"reset", "-q", "--hard"});
    repo.git({"stash", "clear"});
  }
}

// The stash changes a.txt to "stashed", and HEAD then commits "committed" over the same line. The
// pop conflicts, the result is Failed and names a.txt, and the stash stays in the list.
TEST_F(StashSteps, APopWithAConflictKeepsTheStash) {
  repo.write("a.txt", "stashed\n");
  repo.git({"stash", "push", "-q"});
  const std::string hash = stash_hash();
  repo.commit("a.txt", "committed\n");
  const auto result = step(on("stash_pop", hash));
  ASSERT_TRUE(result);
  ASSERT_TRUE(std::holds_alternative<Failed>(*result));
  EXPECT_EQ(message_of(*result),
            "Popping the stash ran into conflicts in a.txt, left in the working tree for you to "
            "resolve. The stash is kept, not dropped: drop it once you no longer need it.");
  EXPECT_EQ(stash_count(), 1u);
}

// Two kinds of obstacle are named in turn. First, uncommitted changes to a tracked file that the
// stash also changes. After those are discarded, an untracked file clashes with the stash's own
// untracked copy. Pop wording says "kept, not dropped", while apply wording says only "kept".
TEST_F(StashSteps, WhatStandsInTheWayIsNamed) {
  repo.write("a.txt", "stashed\n");
  repo.write("c.txt", "stashed untracked\n");
  repo.git({"stash", "push", "-q", "--include-untracked"});
  const std::string hash = stash_hash();

  repo.write("a.txt", "mine\n");
  const auto changes = step(on("stash_pop", hash));
  ASSERT_TRUE(changes);
  EXPECT_EQ(message_of(*changes),
            "Your uncommitted changes to a.txt would be overwritten by the stash, so nothing was "
            "applied. Commit them, or stash them too, first. The stash is kept, not dropped: drop "
            "it once you no longer need it.");

  repo.git({"checkout", "--", "a.txt"});
  repo.write("c.txt", "in the way\n");
  const auto untracked = step(on("stash_apply", hash));
  ASSERT_TRUE(untracked);
  EXPECT_EQ(message_of(*untracked),
            "Untracked files would be overwritten by the stash's untracked files: c.txt. Move or "
            "delete them first. The stash is kept.");
}

// An empty index.lock makes git fail without naming the file. apply, pop, branch and save all end
// in the same sentence, which names the lock's full path, and the detail holds the path too. After
// the failed save, the one stash and the changed a.txt are untouched.
TEST_F(StashSteps, ALockFileInTheWayIsNamedThoughGitSaysNothing) {
  repo.write("a.txt", "stashed\n");
  repo.git({"stash", "push", "-q"});
  const std::string hash = stash_hash();
  repo.write(".git/index.lock", "");
  const std::string lock = (repo.path() / ".git" / "index.lock").string();
  const std::string sentence =
      "The lock file " + lock +
      " is in the way: another git may be working in this repository, or a git that stopped "
      "left it behind. If no git is running, delete that file, then try again.";
  const json branch = {{"op", "stash_branch"}, {"stash", hash}, {"name", "rescued"},
                       {"expectWorktree", root().string()}};
  for (const json& value : {on("stash_apply", hash), on("stash_pop", hash), branch}) {
    const auto result = step(value);
    ASSERT_TRUE(result) << value;
    ASSERT_TRUE(std::holds_alternative<Failed>(*result)) << message_of(*result);
    EXPECT_EQ(message_of(*result), sentence) << value;
    EXPECT_NE(std::get<Failed>(*result).detail.value_or("").find(lock), std::string::npos);
  }
  repo.write("a.txt", "changed\n");
  const auto saved = step(save(nullptr, false));
  ASSERT_TRUE(saved);
  EXPECT_EQ(message_of(*saved), sentence);
  EXPECT_EQ(stash_count(), 1u);
  EXPECT_EQ(vyn::testing::read_file(repo / "a.txt"), "changed\n");
}

// Read-only permissions on .git stop git creating files there. Root ignores permission bits, hence
// the skip. The permissions are restored straight after the step, before any ASSERT can return
// early, so the temporary repository can still be cleaned up.
TEST_F(StashSteps, AGitFolderThatCannotBeWrittenIsNamed) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  repo.write("a.txt", "changed\n");
  const fs::path git_dir = repo.path() / ".git";
  ASSERT_EQ(::chmod(git_dir.c_str(), 0555), 0);
  const auto saved = step(save(nullptr, false));
  ::chmod(git_dir.c_str(), 0755);
  ASSERT_TRUE(saved);
  EXPECT_EQ(message_of(*saved), "git cannot write in " + git_dir.string() +
                                    ", where it keeps this worktree's index: Permission denied.");
  EXPECT_EQ(stash_count(), 0u);
}

TEST_F(StashSteps, ConflictWordingWithoutPaths) {
  // apply_problem reads git's output alone. A modify/delete conflict line has no "Merge conflict
  // in" path, so the wording falls back to a count, here 1. Two content conflicts are named by
  // path and joined with "and". Text that holds no known problem gives nullopt.
  EXPECT_EQ(stash::apply_problem("CONFLICT (modify/delete): a.txt deleted in Stash", false),
            "Applying the stash ran into conflicts in 1 files, left in the working tree for you "
            "to resolve. The stash is kept.");
  EXPECT_EQ(stash::apply_problem("CONFLICT (content): Merge conflict in a.txt\n"
                                 "CONFLICT (content): Merge conflict in b.txt\n",
                                 false),
            "Applying the stash ran into conflicts in a.txt and b.txt, left in the working tree "
            "for you to resolve. The stash is kept.");
  EXPECT_EQ(stash::apply_problem("error: something else", true), std::nullopt);
}

// Asked without confirmations, the drop stops at NeedsConfirmation with a drop_stash danger, and
// the stash is still there. Sending that danger's kind and token back lets the same request drop
// it.
TEST_F(StashSteps, DropNeedsItsConfirmation) {
  repo.write("a.txt", "changed\n");
  repo.git({"stash", "push", "-q", "-m", "keep me?"});
  const std::string subject = stash_subject();
  const json value = on("stash_drop", stash_hash());
  const auto asked = body(value);
  ASSERT_TRUE(std::holds_alternative<NeedsConfirmation>(asked.end));
  const auto danger = std::get<NeedsConfirmation>(asked.end).dangers.at(0);
  EXPECT_EQ(danger.kind, dto::DangerKind::drop_stash);
  EXPECT_EQ(stash_count(), 1u);
  EXPECT_EQ(body(value, {{danger.kind, danger.token}}).end,
            OpEnd{Done{"Dropped stash@{0} (“" + subject + "”)."}});
  EXPECT_EQ(stash_count(), 0u);
}

// A name that already exists is a bad_name error, not a Failed outcome. The new branch starts at
// base, the commit the stash was made on, not at the moved-on HEAD; its short form is 8
// characters. The last write is git stash branch, which checks out, applies and drops.
TEST_F(StashSteps, BranchFromAStash) {
  repo.write("a.txt", "changed\n");
  repo.git({"stash", "push", "-q"});
  const std::string hash = stash_hash();
  repo.commit("a.txt", "moved on\n");
  const auto taken = step({{"op", "stash_branch"}, {"stash", hash}, {"name", "main"},
                           {"expectWorktree", root().string()}});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), CoreError::make(ErrorCode::bad_name, "A branch named “main” already exists."));

  EXPECT_EQ(*step({{"op", "stash_branch"}, {"stash", hash}, {"name", "rescued"},
                   {"expectWorktree", root().string()}}),
            StepOutcome{Done{"Created branch rescued at " + base.substr(0, 8) +
                             " from stash@{0} and checked it out: the stash's changes are in the "
                             "working tree, and the stash is dropped."}});
  EXPECT_EQ(writes().back(), (Args{"stash", "branch", "rescued", "stash@{0}"}));
  EXPECT_EQ(vyn::testing::read_file(repo / "a.txt"), "changed\n");
  EXPECT_EQ(stash_count(), 0u);
}

}  // namespace
}  // namespace vyn::ops

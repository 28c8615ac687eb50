// git's failures, produced by real git in real repositories, and what the user reads of them.
#include <gtest/gtest.h>

#include "core/ops/duration_text.h"
#include "core/ops/explain.h"
#include "core/ops/file_list.h"
#include "core/ops/rejections.h"
#include "tests/ops/op_fixture.h"

namespace vyn::ops::explain {
namespace {

using testing::Args;
using vyn::testing::TempDir;
using vyn::testing::write_file;

// Fixture whose helpers run one git command through the operation's runner, require it to fail,
// and hand git's output to explain, so each test builds a repository state and compares the
// sentence the user would read.
class Explained : public testing::OpsTest {
 protected:
  // Runs git through the operation's runner; the run must fail.
  git::GitOutput failing(const Args& args, const std::filesystem::path& cwd = {}) {
    // read gives nothing when the run itself could not be made; that is flagged, and an empty
    // GitOutput is returned so the caller's comparisons fail instead of dereferencing an empty
    // result.
    auto out = context(cwd).read(args);
    EXPECT_TRUE(out);
    if (!out) return {};
    // A zero exit means the setup did not produce the failure under test; git's stderr is printed
    // to show why.
    EXPECT_NE(out->code, 0) << "git " << args.front() << " succeeded: " << out->err;
    return *out;
  }

  // Runs args through failing and returns the Failed outcome that explain built from git's output.
  Failed failed(const Args& args, const std::filesystem::path& cwd = {}) {
    const auto outcome = explain(args, failing(args, cwd));
    EXPECT_TRUE(std::holds_alternative<Failed>(outcome));
    // Any other outcome is flagged above and replaced by a default Failed, whose empty fields make
    // the caller's message checks fail readably.
    return std::holds_alternative<Failed>(outcome) ? std::get<Failed>(outcome) : Failed{};
  }

  // main with two commits, side from the first.
  void two_branches() {
    repo.commit("a.txt", "1\n");
    repo.git({"branch", "side"});
    repo.commit("a.txt", "2\n");
  }
};

// side branches off after x and y are committed once, and main then changes both, so checking out
// main over local edits to x and y would overwrite them.
TEST_F(Explained, UncommittedChangesInTheWay) {
  repo.commit("x", "1\n");
  repo.commit("y", "1\n");
  repo.git({"branch", "side"});
  repo.commit("x", "2\n");
  repo.commit("y", "2\n");
  repo.git({"checkout", "-q", "side"});
  repo.write("x", "mine\n");
  repo.write("y", "mine\n");
  // --no-guess stops git from creating a branch out of a remote-tracking one, and the trailing --
  // makes main a revision, not a path.
  const auto f = failed({"checkout", "--no-guess", "main", "--"});
  EXPECT_EQ(f.message,
            "Your uncommitted changes to x and y would be overwritten by checkout. Commit or stash "
            "them first.");
  // The message names both files; git's own text is kept whole as the detail, and this refusal
  // carries no hints.
  EXPECT_TRUE(f.detail && f.detail->find("would be overwritten") != std::string::npos);
  EXPECT_TRUE(f.hints.empty());
}

TEST_F(Explained, UntrackedFilesInTheWay) {
  repo.commit("a", "1\n");
  repo.git({"checkout", "-q", "-b", "side"});
  repo.commit("u", "tracked here\n");
  repo.git({"checkout", "-q", "main"});
  // u is tracked only on side, so an untracked u on main is what checking out side would
  // overwrite.
  repo.write("u", "untracked\n");
  EXPECT_EQ(failed({"checkout", "--no-guess", "side", "--"}).message,
            "Untracked files would be overwritten by checkout: u. Move or delete them first.");
}

TEST_F(Explained, BranchNotFullyMergedInEitherSpelling) {
  two_branches();
  repo.git({"checkout", "-q", "side"});
  // A commit made only on side leaves it unmerged into main, which is HEAD here and side has no
  // upstream.
  repo.commit("s", "own\n");
  repo.git({"checkout", "-q", "main"});
  const std::string expected =
      "Branch “side” is not fully merged: it has commits that are not in its upstream branch (or, "
      "without one, in HEAD), so git keeps it.";
  EXPECT_EQ(failed({"branch", "-d", "--", "side"}).message, expected);
  // known_failure reads a stderr text alone, so this second wording, with the name in single
  // quotes, is shown to give the same sentence as the real run above.
  EXPECT_EQ(known_failure({"branch"}, "error: the branch 'side' is not fully merged.\n"),
            expected);
}

TEST_F(Explained, BranchHeldByAnotherWorktree) {
  two_branches();
  TempDir outside;
  const auto linked = outside.path() / "linked";
  repo.git({"worktree", "add", "-q", linked.string(), "side"});
  // The worktree's path in git's message is its canonical form, so the expected text uses
  // repo::canonical of the linked folder.
  const std::string where = repo::canonical(linked).string();

  const auto deleting = failed({"branch", "-d", "--", "side"});
  EXPECT_EQ(deleting.message, "Branch “side” is checked out in the worktree at " + where +
                                  ", so it cannot be deleted. Check out another branch there, or "
                                  "remove that worktree, first.");
  // The single hint offers to make that worktree the active one.
  ASSERT_EQ(deleting.hints.size(), 1u);
  EXPECT_EQ(deleting.hints[0], dto::OpHint{dto::OpHint::MakeActive{where}});

  // Checking out a branch held by another worktree is refused too, with a different sentence but
  // the same hint.
  const auto checking_out = failed({"checkout", "--no-guess", "side", "--"});
  EXPECT_EQ(checking_out.message, "Branch “side” is checked out in another worktree, at " + where +
                                      ". Switch to that worktree, or check out another branch "
                                      "here.");
  ASSERT_EQ(checking_out.hints.size(), 1u);
  EXPECT_EQ(checking_out.hints[0], dto::OpHint{dto::OpHint::MakeActive{where}});
}

TEST_F(Explained, NamesThatAreTaken) {
  repo.commit("a", "1\n");
  repo.git({"tag", "v1"});
  // checkout -b with an existing branch name and tag with an existing tag name both fail, and each
  // message says which kind of ref holds the name.
  EXPECT_EQ(failed({"checkout", "-b", "main", rev("HEAD")}).message,
            "A branch named “main” already exists.");
  EXPECT_EQ(failed({"tag", "v1"}).message, "A tag named “v1” already exists.");
}

TEST_F(Explained, AMergeCommitNeedsItsMainline) {
  two_branches();
  repo.git({"checkout", "-q", "side"});
  repo.commit("s.txt", "side\n");
  repo.git({"checkout", "-q", "main"});
  // --no-ff forces a real merge commit with two parents, which cherry-pick and revert refuse
  // without a mainline.
  repo.git({"merge", "-q", "--no-ff", "-m", "m", "side"});
  const std::string merge = rev("HEAD");
  repo.git({"checkout", "-q", "side"});
  EXPECT_EQ(failed({"cherry-pick", merge}).message,
            "That commit is a merge: to cherry-pick it, choose which of its parents is the "
            "mainline (usually the first, the branch it was merged into).");
  EXPECT_EQ(failed({"revert", merge}).message,
            "That commit is a merge: to revert it, choose which of its parents is the mainline "
            "(usually the first, the branch it was merged into).");
}

TEST_F(Explained, ConflictsLeftInTheWorkingTree) {
  repo.commit("a.txt", "base\n");
  repo.commit("b.txt", "base\n");
  repo.git({"checkout", "-q", "-b", "side"});
  repo.commit("a.txt", "side\n");
  repo.commit("b.txt", "side\n");
  repo.git({"checkout", "-q", "main"});
  repo.commit("a.txt", "main\n");
  repo.commit("b.txt", "main\n");
  // a.txt and b.txt change on both branches after the shared base, so merging side stops on
  // conflicts in both, and explain names the two files.
  EXPECT_EQ(failed({"merge", "--no-edit", "side"}).message,
            "The changes were applied with conflicts in a.txt and b.txt, left in the working "
            "tree. No commit was made, so there is nothing to continue: resolve the conflicts and "
            "commit, or discard the changes.");
}

TEST_F(Explained, NothingToDoIsDone) {
  two_branches();
  repo.git({"checkout", "-q", "side"});
  // The first cherry-pick brings main's commit onto side, so the second has nothing left to apply
  // and git exits non-zero.
  repo.git({"cherry-pick", rev("main")});
  const Args again = {"cherry-pick", rev("main")};
  // explain turns this failing run into Done, not Failed, because nothing was left to do.
  EXPECT_EQ(explain(again, failing(again)),
            StepOutcome{Done{"Nothing to commit: the commit's changes are already here."}});
}

TEST_F(Explained, LockFileOfAnotherGit) {
  repo.commit("a", "1\n");
  // An empty index.lock is enough for git to refuse to write the index; the message gives the
  // lock's full path.
  repo.write(".git/index.lock", "");
  EXPECT_EQ(failed({"checkout", "-b", "x", rev("HEAD")}).message,
            "The lock file " + (repo / ".git/index.lock").string() +
                " is in the way: another git may be working in this repository, or a git that "
                "stopped left it behind. If no git is running, delete that file, then try again.");
}

TEST_F(Explained, NetworkFailures) {
  repo.commit("a", "1\n");
  // “nowhere” is neither a remote name nor a path to a repository.
  EXPECT_EQ(failed({"fetch", "nowhere"}).message,
            "No git repository was found at “nowhere”: there is no remote of that name, or the "
            "remote's address is wrong, or the repository is gone.");

  vyn::testing::TempRepo remote(/*bare=*/true);
  repo.git({"remote", "add", "origin", remote.path().string()});
  // The remote exists but main tracks no upstream, so pull has nothing to pull from.
  EXPECT_EQ(failed({"pull"}).message,
            "The current branch has no upstream branch, so there is nothing to pull from: push it "
            "with an upstream first, or set one.");

  // A push that the remote rejects, since it has a commit this clone lacks.
  repo.git({"push", "-q", "origin", "main"});
  TempDir other;
  // A second clone pushes its own commit first, so the remote's main holds a commit this
  // repository lacks when it pushes.
  vyn::testing::run_process({"git", "clone", "-q", remote.path().string(), "c"}, other.path());
  vyn::testing::TempRepo clone(other.path() / "c");
  clone.commit("theirs", "1\n");
  clone.git({"push", "-q", "origin", "main"});
  repo.commit("ours", "1\n");
  const auto pushed = failed({"push", "origin", "main"});
  EXPECT_EQ(pushed.message,
            "The remote has commits you don't have: fetch them, and merge or rebase (pull) before "
            "pushing again, or force push to discard them.");
}

TEST_F(Explained, DetachedHeadHasNoCurrentBranch) {
  repo.commit("a", "1\n");
  vyn::testing::TempRepo remote(/*bare=*/true);
  repo.git({"remote", "add", "origin", remote.path().string()});
  // --detach leaves HEAD on the same commit with no branch, so pull has no current branch.
  repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(failed({"pull"}).message,
            "No branch is checked out (HEAD is detached), so there is no current branch to do "
            "this on. Check out a branch first.");
}

TEST_F(Explained, UnknownFailuresGetGitsFirstLine) {
  repo.commit("a", "1\n");
  const auto f = failed({"checkout", "--no-guess", "nosuch", "--"});
  // No rule matches an invalid reference, so the message is git's first stderr line and the detail
  // is the whole stderr, trailing newline kept.
  EXPECT_EQ(f.message, "fatal: invalid reference: nosuch");
  EXPECT_EQ(f.detail, "fatal: invalid reference: nosuch\n");
}

TEST(Explain, RulesOnGitsWording) {
  // Builds a GitOutput from stdout, stderr and exit code in that order; the lambda takes stderr
  // first and stdout last, defaulting to empty.
  const auto out = [](std::string err, int code, std::string out = {}) {
    return git::GitOutput{std::move(out), std::move(err), code};
  };
  // The credentials test comes before the rejection test.
  EXPECT_EQ(known_failure({"push"},
                          " ! [rejected] main -> main (fetch first)\nfatal: Authentication failed "
                          "for 'https://h/r'\n"),
            "The remote refused the username and password (or token) git gave it. Update the "
            "credentials stored for it, then try again.");
  // nothing_to_do reads stdout here, each run exiting 1, and the operation picks the wording:
  // rebase has nothing to rebase, pull nothing to merge, revert finds the changes already undone.
  EXPECT_EQ(nothing_to_do({"rebase"}, out("", 1, "Current branch main is up to date.\n")),
            "Already up to date: there is nothing to rebase.");
  EXPECT_EQ(nothing_to_do({"pull"}, out("", 1, "Already up to date.\n")),
            "Already up to date: there is nothing to merge.");
  EXPECT_EQ(nothing_to_do({"revert"}, out("", 1, "nothing to commit, working tree clean\n")),
            "Nothing to commit: the commit's changes are already undone here.");
  // A conflict that names no file counts the files instead.
  EXPECT_EQ(known_failure({"merge"},
                          "CONFLICT (content): Merge conflict in a.txt\nCONFLICT (modify/delete): "
                          "b.txt deleted in HEAD\n"),
            "The changes were applied with conflicts in 2 files, left in the working tree. No "
            "commit was made, so there is nothing to continue: resolve the conflicts and commit, "
            "or discard the changes.");
  // Twelve tab-indented file names under git's local-changes error.
  std::string twelve = "error: Your local changes to the following files would be overwritten by "
                       "merge:\n";
  for (int i = 0; i < 12; ++i) twelve += "\tf" + std::to_string(i) + "\n";
  twelve += "Please commit your changes or stash them before you merge.\n";
  // file_list caps the list at ten names: f0 to f9 are named and the remaining 2 are counted.
  EXPECT_EQ(known_failure({"merge"}, twelve),
            "Your uncommitted changes to f0, f1, f2, f3, f4, f5, f6, f7, f8, f9 and 2 more would "
            "be overwritten by merge. Commit or stash them first.");
  // The runner's line for a cut run, only for network commands.
  const std::string cut = "partial\n" + timed_out(git::Cut{git::CutReason::total,
                                                           std::chrono::seconds(300)});
  // A run cut by the runner ends its stderr with timed_out's line; for fetch, a network command,
  // explain replaces it with a sentence quoting the limit (300 s reads as 5 min) and keeps the
  // whole stderr as detail.
  const StepOutcome too_long = Failed{
      "The remote took too long to answer, so the command was stopped (still running after 5 "
      "min).",
      cut, {}};
  EXPECT_EQ(explain({"fetch"}, out(cut, -1)), too_long);
  // merge is not a network command, so the cut line gets no special wording and the message is the
  // first stderr line, "partial".
  EXPECT_EQ(std::get<Failed>(explain({"merge"}, out(cut, -1))).message, "partial");
  const StepOutcome silent = Failed{"git push exited with code 128", "", {}};
  // With no stderr at all, the message falls back to the command and its exit code, and the detail
  // is empty.
  EXPECT_EQ(explain({"push"}, out("", 128)), silent);
  // push_rejected classifies a rejection line by the reason in parentheses, whatever the spacing
  // before it.
  EXPECT_EQ(push_rejected(" ! [rejected]        main -> main (stale info)\n"),
            PushRejection::stale_info);
  EXPECT_EQ(push_rejected(" ! [rejected]        v1 -> v1 (already exists)\n"),
            PushRejection::tag_exists);
  // For fetch the rejected ref is the local one after the arrow, so the message names feature, not
  // main.
  EXPECT_EQ(known_failure({"fetch"},
                          " ! [rejected]        main       -> feature  (non-fast-forward)\n"),
            "Branch “feature” has commits of its own that the remote branch does not have, so it "
            "cannot simply be moved forward to it (not a fast-forward). Check it out and pull, to "
            "merge or rebase.");
  // git's refusal to fetch into a branch checked out elsewhere yields one hint, to make the
  // worktree at the quoted path active.
  EXPECT_EQ(std::get<Failed>(explain(
                                 {"fetch"},
                                 out("fatal: refusing to fetch into branch 'refs/heads/f' checked "
                                     "out at '/w/f'\n",
                                     128)))
                .hints,
            (std::vector<dto::OpHint>{dto::OpHint{dto::OpHint::MakeActive{"/w/f"}}}));
  // worktree_in_use takes the branch and the worktree path out of git's quoted wording.
  EXPECT_EQ(worktree_in_use("'main' is already used by worktree at '/w/feature'"),
            (std::pair<std::string, std::string>{"main", "/w/feature"}));
}

TEST(Explain, FileList) {
  // An empty list still reads as a noun phrase, so a sentence built around it stays whole.
  EXPECT_EQ(file_list({}), "some files");
  EXPECT_EQ(file_list({"a"}), "a");
  EXPECT_EQ(file_list({"a", "b", "c"}), "a, b and c");
  std::vector<std::string> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back(std::to_string(i));
  // Eleven names: the first ten are listed and the eleventh is counted.
  EXPECT_EQ(file_list(eleven), "0, 1, 2, 3, 4, 5, 6, 7, 8, 9 and 1 more");
}

}  // namespace
}  // namespace vyn::ops::explain

// The checks before an operation runs, each against a real repository in the state it refuses,
// with the exact sentence the user reads.
#include "core/ops/checks.h"

#include <gtest/gtest.h>

#include "tests/ops/op_fixture.h"

namespace vyn::ops {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::request;
using vyn::testing::TempDir;
using vyn::testing::TempRepo;
using K = git::progress::InProgressKind;

// Builds the expectHead value a request carries. A null branch stands for a detached HEAD and a
// null hash for a branch with no commit yet, as in head(std::nullopt, rev("HEAD")) for a detached
// checkout.
json head(std::optional<std::string> branch, std::optional<std::string> hash) {
  return {{"branch", branch ? json(*branch) : json(nullptr)},
          {"hash", hash ? json(*hash) : json(nullptr)}};
}

// Fixture whose helpers run the checks that follow the reading of HEAD against its repository, and
// turn each result into either the sentence of a refusal or a pass.
class Checks : public testing::OpsTest {
 protected:
  // The repository root as text: the folder every request's expectWorktree names unless a test
  // asks for another one.
  std::string wt() const { return root().string(); }

  // The checks after HEAD was read, with HEAD and the in-progress kind as the body reads them.
  CheckResult after_naming(const json& value) {
    const auto ctx = context();
    const auto current_branch = current(ctx);
    // If the in-progress kind cannot be read, the expectation flags it, and the checks still run
    // as if nothing were in progress. That way the test also shows whatever sentence the checks
    // give.
    auto kind = git::progress::read_kind(ctx.runner, ctx.cwd);
    EXPECT_TRUE(kind);
    return check_before_run(ctx, request(value), current_branch, kind ? *kind : std::nullopt);
  }

  static std::optional<std::string> current(const OpContext& ctx) {
    // symbolic-ref -q exits non-zero on a detached HEAD. That case and a failed read both give
    // nullopt, the same value head() uses for a detached HEAD.
    auto out = ctx.read({"symbolic-ref", "-q", "--short", "HEAD"});
    if (!out || out->code != 0) return std::nullopt;
    return vyn::testing::trim(out->text());
  }

  // The result has two layers: the outer one tells whether the checks could run at all, the inner
  // optional holds the refusal sentence. A pass or a failure to run fails the test and returns an
  // empty string, so the caller's EXPECT_EQ reports a mismatch instead of dereferencing nothing.
  std::string refusal(const json& value) {
    auto result = after_naming(value);
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    EXPECT_TRUE(result && *result) << "passed: " << value.dump();
    return result && *result ? **result : std::string();
  }

  // Requires the checks to run and to come back without a sentence; when they refuse, their
  // sentence is printed with the failure.
  void passes(const json& value) {
    auto result = after_naming(value);
    EXPECT_TRUE(result) << (result ? "" : result.error().message);
    EXPECT_FALSE(result && *result) << (result && *result ? **result : "");
  }

  // A checkout_branch request with no expectHead and no fast-forward; an empty asked names the
  // repository root.
  json checkout(const std::string& branch, std::string asked = {}) const {
    return {{"op", "checkout_branch"}, {"branch", branch}, {"fastForward", false},
            {"expectWorktree", asked.empty() ? wt() : asked}};
  }
};

TEST_F(Checks, TheActiveWorktreeMustBeTheOneAskedFor) {
  repo.commit("a", "1\n");
  TempDir elsewhere;
  const auto ctx = context();
  auto moved = check_worktree(ctx, request({{"op", "checkout_branch"}, {"branch", "x"},
                                            {"fastForward", false},
                                            {"expectWorktree", elsewhere.path().string()}}));
  // moved && *moved: the check ran and produced a sentence, which names the asked folder first and
  // the active one second.
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ(**moved, "That was asked for in " + elsewhere.path().string() + ", but " + wt() +
                         " is the active worktree now.");

  // A link to the active worktree names it.
  fs::create_directory_symlink(root(), elsewhere.path() / "link");
  // linked && !*linked: the check ran and found nothing to refuse, so folders are compared after
  // the link is followed, not by how the path is spelt.
  auto linked = check_worktree(ctx, request(checkout("x", (elsewhere.path() / "link").string())));
  EXPECT_TRUE(linked && !*linked);
  // Kinds without the expectation pass.
  auto push = check_worktree(ctx, request({{"op", "push"}, {"branch", "main"}, {"remote", "o"},
                                           {"to", nullptr}, {"force", false}}));
  EXPECT_TRUE(push && !*push);

  // Neither path exists on disk, yet "/gone/./w" and "/gone/w" give nullopt: once the "." segment
  // is taken out they name the same folder, so no move is reported.
  EXPECT_EQ(worktree_moved("/gone/./w", "/gone/w"), std::nullopt)
      << "a path that no longer exists still counts when it is the working folder";
}

// A plain temporary folder serves as the context's working folder and is also the folder asked
// for. The paths agree, yet the check refuses because git finds no worktree there, and the
// sentence names that folder twice.
TEST_F(Checks, AFolderThatIsNoLongerAWorktreeIsRefused) {
  TempDir plain;
  const auto ctx = context(plain.path());
  auto result = check_worktree(ctx, request(checkout("x", ctx.cwd.string())));
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(**result, "That was asked for in " + ctx.cwd.string() + ", but " + ctx.cwd.string() +
                          " is no longer a worktree.");
}

// The third argument of head_moved decides whether a new commit on the same branch counts. With
// false, main moving from aaaaaaaa to bbbbbbbb passes, but a detached HEAD at another commit is
// still refused. Hashes are shown by their first eight characters, and a missing hash as "no
// commit".
TEST(HeadMoved, Reasons) {
  const std::string a(40, 'a');
  const std::string b(40, 'b');
  // Same shape as head(): both parts optional, nullopt branch for detached, nullopt hash for no
  // commit.
  const auto h = [](std::optional<std::string> branch, std::optional<std::string> hash) {
    return git::HeadInfo{std::move(branch), std::move(hash)};
  };
  // The frame that every HEAD refusal shares around its reason.
  const auto said = [](const std::string& reason) {
    return "Nothing was done: " + reason + ". Look at it again, and ask again if it still applies.";
  };
  EXPECT_EQ(head_moved(h("main", a), h("side", a), false),
            said("it was asked for on main, but side is checked out now"));
  EXPECT_EQ(head_moved(h("main", a), h("main", b), true),
            said("main has moved since it was asked for (from aaaaaaaa to bbbbbbbb)"));
  EXPECT_EQ(head_moved(h("main", a), h("main", b), false), std::nullopt);
  EXPECT_EQ(head_moved(h("main", a), h("main", std::nullopt), true),
            said("main has moved since it was asked for (from aaaaaaaa to no commit)"));
  // A branch without commits before and after counts as unchanged even when strict, since both
  // hashes are nullopt.
  EXPECT_EQ(head_moved(h("main", std::nullopt), h("main", std::nullopt), true), std::nullopt);
  EXPECT_EQ(head_moved(h("main", a), h(std::nullopt, b), false),
            said("it was asked for on main, but HEAD is detached now (at bbbbbbbb)"));
  EXPECT_EQ(head_moved(h(std::nullopt, a), h("main", a), false),
            said("it was asked for on the detached HEAD at aaaaaaaa, but main is checked out now"));
  EXPECT_EQ(head_moved(h(std::nullopt, a), h(std::nullopt, b), false),
            said("HEAD has moved since it was asked for (from aaaaaaaa to bbbbbbbb)"));
  EXPECT_EQ(head_moved(h(std::nullopt, a), h(std::nullopt, a), true), std::nullopt);
}

TEST_F(Checks, HeadMovedFromOutside) {
  const std::string base = repo.commit("a", "1\n");
  // side is made at base, before main moves on to now.
  repo.git({"branch", "side"});
  const std::string now = repo.commit("a", "2\n");
  const json reset = {{"op", "reset"}, {"hash", base}, {"mode", "soft"},
                      {"expectHead", head("main", base)}, {"expectWorktree", wt()}};
  // A soft reset is strict about the commit: main went from base to now, and both are shown cut to
  // eight characters.
  EXPECT_EQ(refusal(reset), "Nothing was done: main has moved since it was asked for (from " +
                                base.substr(0, 8) + " to " + now.substr(0, 8) +
                                "). Look at it again, and ask again if it still applies.");
  const json merge = {{"op", "merge"}, {"target", {{"kind", "branch"}, {"name", "side"}}},
                      {"noFf", false}, {"squash", false}, {"noCommit", false},
                      {"expectHead", head("main", base)}, {"expectWorktree", wt()}};
  passes(merge);  // a merge is not strict about the commit
  // side still points at base, the hash the request expected, so this refusal comes from the
  // change of branch alone.
  repo.git({"checkout", "-q", "side"});
  EXPECT_EQ(refusal(merge),
            "Nothing was done: it was asked for on main, but side is checked out now. Look at it "
            "again, and ask again if it still applies.");
}

// With nothing in progress, continue ends as a nothing_to_do error rather than a refusal sentence.
// The outer result fails, and the whole CoreError is compared.
TEST_F(Checks, NothingInProgressToContinue) {
  repo.commit("a", "1\n");
  auto result = after_naming({{"op", "continue"}, {"evenWithMarkers", false},
                              {"expectHead", head("main", rev("HEAD"))}, {"expectWorktree", wt()}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            CoreError::make(ErrorCode::nothing_to_do,
                            "Nothing is in progress: there is no merge, rebase, cherry-pick or "
                            "revert to continue or abort."));
}

// The same stopped merge refuses a checkout but lets create_branch through when it does not check
// the branch out, so the in-progress refusal depends on the kind of operation.
TEST_F(Checks, RefusedWhileAMergeIsInProgress) {
  vyn::testing::merge_with_conflicts(repo, {"a.txt"});
  EXPECT_EQ(refusal(checkout("other")),
            "A merge is in progress: continue it or abort it first. Until then this would change "
            "what it is working on.");
  passes({{"op", "create_branch"}, {"name", "x"}, {"at", rev("HEAD")}, {"checkout", false},
          {"expectWorktree", wt()}});
}

TEST_F(Checks, ACommitOfItsOwnIsRefusedDuringACherryPick) {
  repo.commit("a.txt", "base\n");
  repo.git({"checkout", "-q", "-b", "side"});
  const std::string theirs = repo.commit("a.txt", "side\n");
  repo.git({"checkout", "-q", "main"});
  repo.commit("a.txt", "main\n");
  // Both sides changed a.txt from base, so the cherry-pick stops with a conflict, exits non-zero
  // and stays in progress.
  EXPECT_NE(repo.git_result({"cherry-pick", theirs}).code, 0);
  EXPECT_EQ(refusal({{"op", "commit"}, {"paths", {"a.txt"}}, {"message", "m"}, {"push", false},
                     {"expectHead", head("main", rev("HEAD"))}, {"expectWorktree", wt()}}),
            "A cherry-pick is in progress: Continue commits its changes and goes on (or abort it). "
            "A commit of its own would end up in the middle of it.");
}

TEST_F(Checks, ConflictsLeftByAnEarlierStep) {
  vyn::testing::merge_with_conflicts(repo, {"a", "b", "c", "d"});
  // The merge is forgotten, its conflicts stay in the index.
  fs::remove(repo.path() / ".git" / "MERGE_HEAD");
  fs::remove(repo.path() / ".git" / "MERGE_MSG");
  // With four conflicted files the sentence names the first three in order and ends with an
  // ellipsis for the rest.
  EXPECT_EQ(refusal(checkout("other")),
            "Some files still have conflicts from an earlier step (a, b, c…). Resolve them and "
            "stage them, or discard them, first.");
  passes({{"op", "create_branch"}, {"name", "x"}, {"at", rev("HEAD")}, {"checkout", false},
          {"expectWorktree", wt()}});
}

// The binary merge attribute makes git leave c.bin with no markers at all. Setting evenWithMarkers
// skips the whole check. Once every file is rewritten without markers, c.bin is still named, so a
// file of that kind is never judged resolved by its content.
TEST_F(Checks, ConflictMarkersBeforeAContinue) {
  repo.write(".gitattributes", "c.bin merge=binary\n");
  vyn::testing::merge_with_conflicts(repo, {"a.txt", "b.txt", "c.bin"});
  json cont = {{"op", "continue"}, {"evenWithMarkers", false},
               {"expectHead", head("main", rev("HEAD"))}, {"expectWorktree", wt()}};
  EXPECT_EQ(refusal(cont),
            "Some files still have conflict markers (a.txt, b.txt). Some files have no conflict "
            "markers to go by: binary, deleted on one side, or too large to read here (c.bin). "
            "Resolve them, or continue anyway.");
  cont["evenWithMarkers"] = true;
  passes(cont);
  cont["evenWithMarkers"] = false;
  for (const char* f : {"a.txt", "b.txt", "c.bin"}) repo.write(f, "resolved\n");
  EXPECT_EQ(refusal(cont),
            "Some files have no conflict markers to go by: binary, deleted on one side, or too "
            "large to read here (c.bin). Resolve them, or continue anyway.");
}

// git writes markers of the size the attributes ask for. One too long to look for leaves the
// file undecided, never resolved; a shorter custom size is looked for as it is.
TEST_F(Checks, ConflictMarkersOfACustomSize) {
  repo.write(".gitattributes", "huge.txt conflict-marker-size=2000\nwide.txt conflict-marker-size=12\n");
  vyn::testing::merge_with_conflicts(repo, {"huge.txt", "wide.txt"});
  // Confirms that git really wrote markers 2000 characters long into huge.txt, so its undecided
  // state comes from the check's own limit, not from a file without markers.
  ASSERT_NE(vyn::testing::read_file(repo / "huge.txt").find(std::string(2000, '<') + " "),
            std::string::npos);
  const json cont = {{"op", "continue"}, {"evenWithMarkers", false},
                     {"expectHead", head("main", rev("HEAD"))}, {"expectWorktree", wt()}};
  EXPECT_EQ(refusal(cont),
            "Some files still have conflict markers (wide.txt). Some files have no conflict "
            "markers to go by: binary, deleted on one side, or too large to read here (huge.txt). "
            "Resolve them, or continue anyway.");
}

// With no remotes the sentence says "it has none". With two, they are listed sorted, backup before
// origin, though origin was added first. delete_remote_branch gets the same check.
TEST_F(Checks, TheRemoteAPushWritesTo) {
  repo.commit("a", "1\n");
  const json push = {{"op", "push"}, {"branch", "main"}, {"remote", "up"}, {"to", nullptr},
                     {"force", false}};
  EXPECT_EQ(refusal(push), "“up” is not a remote of this repository (it has none).");
  repo.git({"remote", "add", "origin", "/nowhere"});
  repo.git({"remote", "add", "backup", "/nowhere2"});
  EXPECT_EQ(refusal(push), "“up” is not a remote of this repository (its remotes: backup, origin).");
  EXPECT_EQ(refusal({{"op", "delete_remote_branch"}, {"remote", "nope"}, {"branch", "x"}}),
            "“nope” is not a remote of this repository (its remotes: backup, origin).");
}

// A push under another name (main to release) is refused until branch.main.remote and
// branch.main.merge make origin/release main's upstream.
TEST_F(Checks, APushUnderAnotherNameGoesToTheUpstream) {
  repo.commit("a", "1\n");
  repo.git({"remote", "add", "origin", "/nowhere"});
  const json push = {{"op", "push"}, {"branch", "main"}, {"remote", "origin"}, {"to", "release"},
                     {"force", false}};
  EXPECT_EQ(refusal(push),
            "origin/release is not the upstream of main: a push goes to origin/main, or to the "
            "branch's upstream when you choose it.");
  repo.git({"config", "branch.main.remote", "origin"});
  repo.git({"config", "branch.main.merge", "refs/heads/release"});
  passes(push);
}

// Rebasing side onto main stops with a conflict on mine, the only commit of side, with HEAD
// detached. A skip that names a different commit is refused with both short hashes; naming mine
// passes.
TEST_F(Checks, ASkipForAnotherCommit) {
  repo.commit("a.txt", "base\n");
  repo.git({"checkout", "-q", "-b", "side"});
  const std::string mine = repo.commit("a.txt", "side\n");
  repo.git({"checkout", "-q", "main"});
  repo.commit("a.txt", "main\n");
  repo.git({"checkout", "-q", "side"});
  EXPECT_NE(repo.git_result({"rebase", "main"}).code, 0);
  const std::string other(40, 'e');
  json skip = {{"op", "skip"}, {"expectHead", head(std::nullopt, rev("HEAD"))}, {"commit", other},
               {"expectWorktree", wt()}};
  EXPECT_EQ(refusal(skip), "Nothing was skipped: git has moved on, and the rebase is now stopped on " +
                               mine.substr(0, 8) +
                               ", not on eeeeeeee. Look at it again, and skip again if it still "
                               "applies.");
  skip["commit"] = mine;
  passes(skip);
}

TEST_F(Checks, AStashThatIsGone) {
  repo.commit("a", "1\n");
  repo.write("a", "2\n");
  repo.git({"stash", "-q"});
  // The stash's hash is read while it exists; after the drop, the same request is refused.
  const std::string stash = rev("stash@{0}");
  const json drop = {{"op", "stash_drop"}, {"stash", stash}, {"expectWorktree", wt()}};
  passes(drop);
  repo.git({"stash", "drop", "-q"});
  EXPECT_EQ(refusal(drop),
            "That stash no longer exists: it was dropped or popped since the list was shown. "
            "Nothing was changed.");
}

// Refusals for worktree_add come in two groups: the branch (a missing existing one, a create of a
// taken name, a name that clashes as a folder with a branch either way round) and the target (a
// non-empty folder, a link, a file, a folder inside the worktree, a folder git already lists). A
// path under a missing parent and an empty folder both pass.
TEST_F(Checks, ANewWorktreeNeedsABranchAndAFolderOfItsOwn) {
  const std::string h = repo.commit("a", "1\n");
  TempDir outside;
  const auto add = [&](const fs::path& path, json branch) {
    return json{{"op", "worktree_add"}, {"path", path.string()}, {"branch", std::move(branch)}};
  };
  const json existing_x = {{"existing", "x"}};
  EXPECT_EQ(refusal(add(outside / "w", existing_x)),
            "Nothing was created: there is no local branch named “x”.");
  EXPECT_EQ(refusal(add(outside / "w", {{"create", "main"}, {"at", h}})),
            "Nothing was created: a branch named “main” already exists.");
  // A new branch beside an existing one as a folder, either way round.
  repo.git({"branch", "feature"});
  repo.git({"branch", "topic/one"});
  EXPECT_EQ(refusal(add(outside / "w", {{"create", "feature/x"}, {"at", h}})),
            "Nothing was created: “feature/x” can't be a branch name: the branch “feature” is in "
            "the way.");
  EXPECT_EQ(refusal(add(outside / "w", {{"create", "topic"}, {"at", h}})),
            "Nothing was created: “topic” can't be a branch name: the branch “topic/one” is in "
            "the way.");
  const json detach = {{"detach", h}};
  passes(add(outside / "new" / "w", detach));

  fs::create_directory(outside / "empty");
  passes(add(outside / "empty", detach));
  fs::create_directory(outside / "full");
  // Only a hidden file is inside, yet the folder counts as not empty.
  vyn::testing::write_file(outside / "full" / ".hidden", "");
  EXPECT_EQ(refusal(add(outside / "full", detach)),
            "Nothing was created: the folder " + (outside / "full").string() +
                " is not empty. A new worktree needs a new folder, or an empty one.");
  fs::create_directory_symlink(outside / "empty", outside / "link");
  EXPECT_EQ(refusal(add(outside / "link", detach)),
            "Nothing was created: " + (outside / "link").string() +
                " is a link. Choose a new folder, or an empty one.");
  EXPECT_EQ(refusal(add(outside / "full" / ".hidden", detach)),
            "Nothing was created: " + (outside / "full" / ".hidden").string() +
                " exists and is not a folder.");
  // The relative "sub/w" is shown joined to the root, so a relative path is taken from the active
  // worktree and then found to lie inside it.
  EXPECT_EQ(refusal(add("sub/w", detach)),
            "Nothing was created: " + (root() / "sub" / "w").string() +
                " is inside the worktree at " + wt() + ". A worktree cannot go inside another.");

  repo.git({"worktree", "add", "-q", "--detach", (outside / "taken").string()});
  EXPECT_EQ(refusal(add(outside / "taken", detach)),
            "Nothing was created: there is a worktree at " + (outside / "taken").string() +
                " already.");
  // The folder is deleted but git still keeps the worktree's entry, so the refusal changes to the
  // one about stale entries.
  fs::remove_all(outside / "taken");
  EXPECT_EQ(refusal(add(outside / "taken", detach)),
            "Nothing was created: git still lists a worktree at " +
                (outside / "taken").string() + ", whose folder is gone. Prune stale entries first.");
}

// worktree_remove is refused for a folder git does not list, for the main worktree, for
// deleteBranch on a detached linked worktree, for a linked worktree holding another repository,
// and for a locked one, whose reason appears in parentheses.
TEST_F(Checks, AWorktreeToRemove) {
  repo.commit("a", "1\n");
  TempDir outside;
  const auto remove = [&](const fs::path& path, bool delete_branch = false) {
    return json{{"op", "worktree_remove"}, {"path", path.string()}, {"deleteBranch", delete_branch}};
  };
  EXPECT_EQ(refusal(remove(outside / "none")),
            "Nothing was removed: " + (outside / "none").string() +
                " is not a worktree of this repository (git does not list it).");
  EXPECT_EQ(refusal(remove(root())),
            "Nothing was removed: " + wt() +
                " is the main worktree, which holds the repository itself. Only linked worktrees "
                "can be removed.");

  // The canonical form of the temporary path, so that the expected sentences spell it the same way
  // as the checks do.
  const fs::path linked = repo::canonical(outside.path()) / "linked";
  repo.git({"worktree", "add", "-q", "--detach", linked.string()});
  EXPECT_EQ(refusal(remove(linked, true)),
            "Nothing was removed: the worktree at " + linked.string() +
                " has no branch checked out (its HEAD is detached), so there is no branch to "
                "delete with it.");
  fs::create_directories(linked / "nested");
  TempRepo(linked / "nested").git({"init", "-q"});
  // This sentence alone lacks the "Nothing was removed:" opening.
  EXPECT_EQ(refusal(remove(linked)),
            linked.string() + " contains another repository at " + (linked / "nested").string() +
                ", which git would delete with it. Move or remove it first.");
  fs::remove_all(linked / "nested");
  passes(remove(linked));
  repo.git({"worktree", "lock", "--reason", "on a stick", linked.string()});
  EXPECT_EQ(refusal(remove(linked)),
            "Nothing was removed: the worktree at " + linked.string() +
                " is locked (on a stick). git keeps a locked worktree; unlock it first (git "
                "worktree unlock) if it may go.");
}

// Both conflicted files are staged, but c.txt was written as well and is not among the paths, and
// the commit is refused.
TEST_F(Checks, ACommitDuringAMergeTakesEveryFile) {
  vyn::testing::merge_with_conflicts(repo, {"a.txt", "b.txt"});
  repo.git({"add", "a.txt", "b.txt"});
  repo.write("c.txt", "new\n");
  const json commit = {{"op", "commit"}, {"paths", {"a.txt", "b.txt"}}, {"message", "m"},
                       {"push", false}, {"expectHead", head("main", rev("HEAD"))},
                       {"expectWorktree", wt()}};
  EXPECT_EQ(refusal(commit), "A merge is concluded with all its files.");
}

TEST_F(Checks, ACommitAndPushNeedsSomewhereToPush) {
  repo.commit("a", "1\n");
  repo.write("a", "2\n");
  json commit = {{"op", "commit"}, {"paths", {"a"}}, {"message", "m"}, {"push", true},
                 {"expectHead", head("main", rev("HEAD"))}, {"expectWorktree", wt()}};
  // A commit that also pushes needs somewhere to push to. With one remote, not named origin and
  // with no upstream, it passes. With two such remotes it is refused, as it is on a detached HEAD.
  EXPECT_EQ(refusal(commit),
            "Nothing was committed: this repository has no remote to push to. Commit without "
            "pushing.");
  repo.git({"remote", "add", "one", "/nowhere"});
  passes(commit);
  repo.git({"remote", "add", "two", "/nowhere2"});
  EXPECT_EQ(refusal(commit),
            "Nothing was committed: it is not clear which remote to push main to (it has no "
            "upstream, and none of the remotes is named origin). Commit without pushing, then push "
            "from the branch's menu.");
  repo.git({"checkout", "-q", "--detach"});
  // expectHead follows the new detached HEAD so that the HEAD check passes, leaving the push check
  // to refuse.
  commit["expectHead"] = head(std::nullopt, rev("HEAD"));
  EXPECT_EQ(refusal(commit),
            "Nothing was committed: HEAD is detached, so there is no branch to push. Commit "
            "without pushing, or check out a branch first.");
}

TEST_F(Checks, EveryCheckOnlyReads) {
  repo.commit("a", "1\n");
  after_naming({{"op", "push"}, {"branch", "main"}, {"remote", "up"}, {"to", "x"}, {"force", false}});
  // Every git command recorded during the checks must be a read, even for a request they go on to
  // refuse.
  for (const auto& record : runs()) EXPECT_EQ(record.kind, git::CommandKind::read);
}

}  // namespace
}  // namespace vyn::ops

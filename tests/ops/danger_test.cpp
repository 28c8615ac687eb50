// Dangers assessed on real repositories: the sentence, the detail, and the token, which changes
// when the state it was assessed from changes, so an old confirmation no longer counts.
#include "core/ops/danger.h"

#include <gtest/gtest.h>

#include "core/ops/worktree_danger.h"
#include "tests/ops/op_fixture.h"

namespace vyn::ops {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::request;
using vyn::testing::TempDir;
using DK = dto::DangerKind;

class Dangers : public testing::OpsTest {
 protected:
  // Runs danger_list on the request built from the JSON and fails the test with the error's
  // message if it fails. On failure it returns an empty list, so the test goes on and later count
  // checks fail instead of the code dereferencing an error.
  std::vector<dto::Danger> assess(const json& value, std::filesystem::path cwd = {}) {
    auto list = danger_list(context(cwd), request(value));
    EXPECT_TRUE(list) << (list ? "" : list.error().message);
    return list ? *list : std::vector<dto::Danger>{};
  }

  // Expects exactly one danger. With none it returns a default Danger, so later field checks fail
  // instead of crashing; with several it returns the first.
  dto::Danger only(const json& value, std::filesystem::path cwd = {}) {
    auto list = assess(value, cwd);
    EXPECT_EQ(list.size(), 1u) << value.dump();
    return list.empty() ? dto::Danger{} : list.front();
  }

  // The expected HEAD that the ops below are given: branch main at whatever HEAD resolves to right
  // now, so each call reflects any commits made before it.
  json head_now() const { return {{"branch", "main"}, {"hash", rev("HEAD")}}; }

  // Unlike the other requests here, this one names the fixture's real root as the expected
  // worktree, since the hard-reset dangers come from that worktree's status.
  json reset_hard(const std::string& to) const {
    return {{"op", "reset"}, {"hash", to}, {"mode", "hard"}, {"expectHead", head_now()},
            {"expectWorktree", root().string()}};
  }

  static json delete_branch(const std::string& b) {
    return {{"op", "delete_branch"}, {"branch", b}, {"expectWorktree", "/w"}};
  }

  // Builds a confirmation from the earlier danger's kind and token and checks it against the
  // current danger. It holds only when the token is unchanged, which is how these tests show that
  // a change in state voids an old confirmation.
  static bool confirms(const dto::Danger& old, const dto::Danger& now) {
    return all_confirmed({now}, {dto::Confirmed{old.kind, old.token}});
  }
};

// The rules of all_confirmed: no dangers need nothing, and each danger needs a confirmation of the
// same kind and token. One confirmation covers repeated identical dangers, and order and extra
// confirmations do not matter. A danger without a token is matched only by a confirmation without
// one, not by an empty string.
TEST(AllConfirmed, EveryDangerNeedsItsKindAndToken) {
  const dto::Danger a{DK::drop_stash, "m", std::nullopt, "t1"};
  const dto::Danger b{DK::drop_stash, "m", std::nullopt, "t2"};
  const dto::Danger untokened{DK::abort, "m", std::nullopt, std::nullopt};
  EXPECT_TRUE(all_confirmed({}, {}));
  EXPECT_FALSE(all_confirmed({a}, {}));
  EXPECT_TRUE(all_confirmed({a, a}, {{DK::drop_stash, "t1"}}));
  EXPECT_FALSE(all_confirmed({a, b}, {{DK::drop_stash, "t1"}}));
  EXPECT_TRUE(all_confirmed({a, b}, {{DK::drop_stash, "t2"}, {DK::force_push, "x"}, {DK::drop_stash, "t1"}}));
  EXPECT_FALSE(all_confirmed({a}, {{DK::hard_reset, "t1"}}));
  EXPECT_FALSE(all_confirmed({untokened}, {{DK::abort, ""}}));
  EXPECT_TRUE(all_confirmed({untokened}, {{DK::abort, std::nullopt}}));
}

// Cases that must produce no danger: a mixed reset, a push without force, a branch that does not
// exist, a new branch at HEAD, an abort with nothing in progress, and a stash hash that names no
// stash.
TEST_F(Dangers, NoDangerWhereNothingIsLost) {
  const std::string h = repo.commit("a", "1\n");
  EXPECT_TRUE(assess({{"op", "reset"}, {"hash", h}, {"mode", "mixed"}, {"expectHead", head_now()},
                      {"expectWorktree", "/w"}})
                  .empty());
  EXPECT_TRUE(assess({{"op", "push"}, {"branch", "main"}, {"remote", "o"}, {"to", nullptr},
                      {"force", false}})
                  .empty());
  EXPECT_TRUE(assess(delete_branch("nosuch")).empty());
  repo.git({"branch", "merged"});
  EXPECT_TRUE(assess(delete_branch("merged")).empty());
  EXPECT_TRUE(assess({{"op", "abort"}, {"expectHead", head_now()}, {"expectWorktree", "/w"}}).empty());
  EXPECT_TRUE(assess({{"op", "stash_drop"}, {"stash", std::string(40, 'a')},
                      {"expectWorktree", "/w"}})
                  .empty());
  // Assessing must only read the repository: every git command recorded during these assessments
  // has the read kind.
  for (const auto& record : runs()) EXPECT_EQ(record.kind, git::CommandKind::read);
}

TEST_F(Dangers, DeletingAnUnmergedBranch) {
  repo.commit("a", "1\n");
  repo.git({"checkout", "-q", "-b", "side"});
  repo.commit("s", "1\n");
  const std::string tip = repo.commit("s", "2\n");
  repo.git({"checkout", "-q", "main"});
  // side has two commits that main lacks, so the danger counts 2 and its token is the branch tip.
  const auto d = only(delete_branch("side"));
  EXPECT_EQ(d.kind, DK::delete_unmerged_branch);
  EXPECT_EQ(d.message, "Branch “side” has 2 commits not merged into main: deleting it loses them.");
  EXPECT_EQ(d.detail, std::nullopt);
  EXPECT_EQ(d.token, tip);

  // The branch moved after the user confirmed: the old confirmation no longer counts.
  repo.git({"checkout", "-q", "side"});
  repo.commit("s", "3\n");
  repo.git({"checkout", "-q", "main"});
  // One more commit on side makes the count 3 and moves the tip. The token changes with it, so
  // only the new assessment confirms itself.
  const auto moved = only(delete_branch("side"));
  EXPECT_EQ(moved.message, "Branch “side” has 3 commits not merged into main: deleting it loses them.");
  EXPECT_FALSE(confirms(d, moved));
  EXPECT_TRUE(confirms(moved, moved));
}

TEST_F(Dangers, DeletingABranchAheadOfItsUpstream) {
  const std::string base = repo.commit("a", "1\n");
  repo.git({"checkout", "-q", "-b", "side"});
  repo.commit("s", "1\n");
  // Fakes an upstream without any fetch: a remote-tracking ref at base, a remote URL that is never
  // contacted, and tracking config for side. side is then one commit ahead of origin/side.
  repo.git({"update-ref", "refs/remotes/origin/side", base});
  repo.git({"config", "remote.origin.url", "/nowhere"});
  repo.git({"config", "remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"});
  repo.git({"config", "branch.side.remote", "origin"});
  repo.git({"config", "branch.side.merge", "refs/heads/side"});
  repo.git({"checkout", "-q", "main"});
  EXPECT_EQ(only(delete_branch("side")).message,
            "Branch “side” has 1 commit not in its upstream branch origin/side: deleting it loses "
            "it.");
  // Once main contains side's commit, the danger remains because origin/side still lacks it, but
  // the message says the commits survive in main.
  repo.git({"merge", "-q", "side"});
  EXPECT_EQ(only(delete_branch("side")).message,
            "Branch “side” has 1 commit not in its upstream branch origin/side: its commits are in "
            "main, but not yet in origin/side.");
}

TEST_F(Dangers, ForcePush) {
  const std::string c1 = repo.commit("a", "1\n");
  const json force = {{"op", "push"}, {"branch", "main"}, {"remote", "origin"}, {"to", nullptr},
                      {"force", true}};
  auto never_fetched = only(force);
  EXPECT_EQ(never_fetched.kind, DK::force_push);
  EXPECT_EQ(never_fetched.message,
            "A force push replaces main on origin with main. It has not been fetched, so what it "
            "would discard is not known here; if it exists there, the push is refused.");
  // The token joins the remote-tracking hash and the local hash with a newline. With nothing
  // fetched there is no remote part, so it is "\n" followed by c1.
  EXPECT_EQ(never_fetched.token, "\n" + c1);

  // The remote-tracking ref is an ancestor of main, so the message says nothing would be
  // discarded.
  repo.git({"update-ref", "refs/remotes/origin/main", c1});
  const std::string c2 = repo.commit("a", "2\n");
  EXPECT_EQ(only(force).message,
            "A force push replaces origin/main with main. As of the last fetch it has no commits "
            "that main lacks, so nothing is discarded; if it has changed since, the push is "
            "refused.");

  // Builds a divergent origin/main: two commits on top of c1 that main (at c2) lacks. The token
  // becomes t2, a newline, then c2.
  repo.git({"checkout", "-q", "-b", "theirs", c1});
  repo.commit("t", "1\n");
  const std::string t2 = repo.commit("t", "2\n");
  repo.git({"update-ref", "refs/remotes/origin/main", t2});
  repo.git({"checkout", "-q", "main"});
  const auto d = only(force);
  EXPECT_EQ(d.message,
            "A force push replaces origin/main with main, discarding 2 commits there that main "
            "does not have (as of the last fetch).");
  EXPECT_EQ(d.token, t2 + "\n" + c2);
  ASSERT_TRUE(d.detail);
  // The detail lists the discarded commits newest first, each as an 8-character abbreviated hash
  // and its subject.
  EXPECT_EQ(*d.detail, t2.substr(0, 8) + " change t\n" + rev("theirs~1").substr(0, 8) +
                           " change t\n");

  // The repository's own output encoding leaves the listed subjects readable.
  repo.git({"config", "i18n.logOutputEncoding", "UTF-16LE"});
  // Setting i18n.logOutputEncoding to UTF-16LE must leave the detail identical, so the subjects
  // are read in a form that this setting does not change.
  EXPECT_EQ(only(force).detail, d.detail);
}

TEST_F(Dangers, HardReset) {
  const std::string c1 = repo.commit("a", "1\n");
  repo.commit("b", "1\n");
  // With a clean worktree there is nothing to discard; the message says so and there is no detail.
  const auto clean = only(reset_hard(c1));
  EXPECT_EQ(clean.kind, DK::hard_reset);
  EXPECT_EQ(clean.message, "A hard reset to " + c1.substr(0, 8) +
                               " moves HEAD there; there are no uncommitted changes to lose. "
                               "Untracked files are kept: git leaves them alone.");
  EXPECT_EQ(clean.detail, std::nullopt);

  repo.write("a", "changed\n");
  repo.write("new", "untracked\n");
  // One modified tracked file and one untracked file: the detail lists only the modified path, and
  // the untracked one is merely counted as kept.
  const auto dirty = only(reset_hard(c1));
  EXPECT_EQ(dirty.message, "A hard reset to " + c1.substr(0, 8) +
                               " discards the uncommitted changes to 1 file. 1 untracked file is "
                               "kept: git leaves untracked files alone.");
  EXPECT_EQ(dirty.detail, "a");
  EXPECT_FALSE(confirms(clean, dirty));
  // The same status lines, but the file changed again: the token is not the same.
  repo.write("a", "changed again, longer\n");
  // The porcelain status line for a is unchanged, but its content differs, so the token must
  // reflect file contents and not just the status.
  EXPECT_FALSE(confirms(dirty, only(reset_hard(c1))));
}

// u is tracked in with_u, deleted in a later commit, then recreated as an untracked file. A hard
// reset to with_u would overwrite it with with_u's copy, and that is reported even with no
// uncommitted changes.
TEST_F(Dangers, HardResetOverwritesAnUntrackedFileTheTargetTracks) {
  repo.commit("a", "1\n");
  const std::string with_u = repo.commit("u", "tracked\n");
  repo.git({"rm", "-q", "u"});
  repo.git({"commit", "-q", "-m", "gone"});
  repo.write("u", "mine\n");
  const auto d = only(reset_hard(with_u));
  EXPECT_EQ(d.message, "A hard reset to " + with_u.substr(0, 8) +
                           " moves HEAD there; there are no uncommitted changes to lose. 1 "
                           "untracked file will be overwritten by " + with_u.substr(0, 8) +
                           "'s version, which tracks it: u. No other untracked file is touched.");
  EXPECT_EQ(d.detail, "u (untracked, overwritten)");
}

TEST_F(Dangers, DeletingARemoteBranch) {
  const std::string c1 = repo.commit("a", "1\n");
  const json del = {{"op", "delete_remote_branch"}, {"remote", "origin"}, {"branch", "x"}};
  const std::string base =
      "Deleting branch “x” on origin removes it there, for everyone who uses origin.";
  EXPECT_EQ(only(del).message, base +
                                   " It has not been fetched, so its commits are not known here; "
                                   "if it is there, git refuses to delete it until it is fetched.");
  // Without a remote-tracking ref there is nothing to pin the assessment to, so the danger has no
  // token.
  EXPECT_EQ(only(del).token, std::nullopt);
  repo.git({"update-ref", "refs/remotes/origin/x", c1});
  // With origin/x at c1, which main also holds, no commit is lost locally.
  EXPECT_EQ(only(del).message, base + " Its commits are all on local branches here.");
  repo.git({"checkout", "-q", "-b", "tmp"});
  const std::string lost = repo.commit("t", "1\n");
  repo.git({"checkout", "-q", "main"});
  // Deleting tmp leaves lost reachable only through origin/x. Pointing origin/HEAD at x makes x
  // the remote's default branch, which adds the final sentence; the token is that ref's hash.
  repo.git({"branch", "-D", "tmp"});
  repo.git({"update-ref", "refs/remotes/origin/x", lost});
  repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/x"});
  const auto d = only(del);
  EXPECT_EQ(d.message, base +
                           " 1 of its commits is on no local branch here, and is lost here too. It "
                           "is origin's default branch: clones, and the remote's own pages, expect "
                           "it to be there.");
  EXPECT_EQ(d.token, lost);
}

TEST_F(Dangers, DroppingAStash) {
  repo.commit("a", "1\n");
  repo.write("a", "2\n");
  repo.git({"stash", "push", "-q", "-m", "keep this"});
  const std::string hash = rev("stash@{0}");
  // The stash is named by its commit hash, and the message resolves it back to stash@{0} and its
  // subject; the token is that hash.
  const auto d = only({{"op", "stash_drop"}, {"stash", hash}, {"expectWorktree", "/w"}});
  EXPECT_EQ(d.kind, DK::drop_stash);
  EXPECT_EQ(d.message,
            "Dropping stash@{0} (“On main: keep this”) deletes it: its changes are lost unless "
            "they are somewhere else too.");
  EXPECT_EQ(d.token, hash);
}

TEST_F(Dangers, AbortingAMerge) {
  vyn::testing::merge_with_conflicts(repo, {"a.txt"});
  const auto d = only({{"op", "abort"}, {"expectHead", head_now()}, {"expectWorktree", "/w"}});
  EXPECT_EQ(d.kind, DK::abort);
  EXPECT_EQ(d.message,
            "Aborting the merge puts “main” back as it was before it: the changes made to resolve "
            "its conflicts are lost.");
  // The token is the kind of operation in progress, the branch, and HEAD, joined by newlines, so
  // finishing or restarting the merge voids a confirmation.
  EXPECT_EQ(d.token, "merge\nmain\n" + rev("HEAD"));
}

TEST_F(Dangers, SkippingDiscardsChangesDuringARebase) {
  repo.commit("a.txt", "base\n");
  repo.commit("other.txt", "base\n");
  repo.git({"checkout", "-q", "-b", "side"});
  repo.commit("a.txt", "side\n");
  repo.git({"checkout", "-q", "main"});
  repo.commit("a.txt", "main\n");
  repo.git({"checkout", "-q", "side"});
  // Rebasing side onto main stops with a conflict in a.txt, so git exits nonzero and the rebase
  // stays in progress.
  EXPECT_NE(repo.git_result({"rebase", "main"}).code, 0);
  // A 40-character placeholder commit is enough: only the worktree state is assessed here.
  const json skip = {{"op", "skip"}, {"expectHead", head_now()}, {"commit", std::string(40, 'a')},
                     {"expectWorktree", "/w"}};
  // Changes to the conflicted file are not counted, so skipping here discards nothing extra.
  EXPECT_TRUE(assess(skip).empty()) << "only the conflicted file differs";
  repo.write("other.txt", "edited during the rebase\n");
  const auto d = only(skip);
  EXPECT_EQ(d.kind, DK::skip_discards);
  EXPECT_EQ(d.message,
            "Skipping this commit puts every tracked file back as HEAD has it (git does that for a "
            "rebase): the uncommitted changes to 1 file are discarded too.");
  EXPECT_EQ(d.detail, "other.txt");
  ASSERT_TRUE(d.token);
  // Only the token's opening line and HEAD line are checked; what follows depends on file
  // contents.
  EXPECT_TRUE(d.token->starts_with("\n" + rev("HEAD") + "\n")) << *d.token;
}

class WorktreeDangers : public Dangers {
 protected:
  // Adds a linked worktree on a new branch wt at main's tip, in a folder outside the repository.
  // The path is canonicalised so that it matches the paths in the messages.
  void SetUp() override {
    repo.commit("a", "1\n");
    linked = repo::canonical(outside.path()) / "linked";
    repo.git({"worktree", "add", "-q", "-b", "wt", linked.string()});
  }

  // deleteBranch also asks to delete wt, which adds branch dangers to the worktree's own.
  json remove(bool delete_branch = false) const {
    return {{"op", "worktree_remove"}, {"path", linked.string()}, {"deleteBranch", delete_branch}};
  }

  TempDir outside;
  fs::path linked;
};

TEST_F(WorktreeDangers, ACleanWorktreeOnAMergedBranch) {
  // A clean worktree whose branch is at main gives nothing, even with deleteBranch.
  EXPECT_TRUE(assess(remove(true)).empty());
}

TEST_F(WorktreeDangers, WorkInTheWorktree) {
  vyn::testing::TempRepo wt(linked);
  wt.commit("own", "1\n");
  wt.write("a", "changed\n");
  wt.write("new", "untracked\n");
  // The worktree danger comes before the branch danger, and the tests rely on that order.
  const auto list = assess(remove(true));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].kind, DK::remove_worktree_with_work);
  EXPECT_EQ(list[0].message,
            "The worktree at " + linked.string() +
                " has uncommitted changes to 1 file and 1 untracked file. Removing it deletes the "
                "uncommitted changes and untracked files for good.");
  EXPECT_EQ(list[0].detail, "Uncommitted changes (1):\n  a\n\nUntracked files (1):\n  new");
  EXPECT_EQ(list[1].kind, DK::delete_unmerged_branch_with_worktree);
  EXPECT_EQ(list[1].message,
            "Branch “wt” has 1 commit not merged into main: deleting it loses it. 1 of its commits "
            "is not pushed anywhere (it is on no other branch, tag or remote).");

  // Editing a file after the assessment changes the token's changed-files line only.
  const auto before = worktree::token_hashes(*list[0].token);
  ASSERT_TRUE(before);
  wt.write("a", "changed again, and longer\n");
  // Recomputes both hashes from disk, for comparison with the pair decoded from the stored token.
  auto now = worktree::current_hashes(context(), linked);
  ASSERT_TRUE(now);
  EXPECT_NE(now->first, before->first);
  EXPECT_EQ(now->second, before->second);
}

TEST_F(WorktreeDangers, OnlyIgnoredFiles) {
  vyn::testing::TempRepo wt(linked);
  // The exclude file of the main repository applies to its linked worktrees too, so build/ is
  // ignored in linked.
  repo.write(".git/info/exclude", "build/\n");
  fs::create_directories(linked / "build");
  wt.write("build/out.o", "x");
  const auto d = only(remove());
  EXPECT_EQ(d.kind, DK::remove_worktree_ignored_files);
  EXPECT_EQ(d.message,
            "The worktree at " + linked.string() +
                " has nothing uncommitted, but it holds 1 ignored folder, which git deletes with "
                "it without asking (listed below). 1 commit is not pushed; branch wt keeps it.");
  // An ignored folder is listed once with the count of ignored entries inside, not file by file.
  EXPECT_EQ(d.detail, "Ignored, deleted with it (1):\n  build/ (1 ignored inside)");
}

TEST_F(WorktreeDangers, PruningLosesTheCommitsOfDetachedEntries) {
  const fs::path detached = repo::canonical(outside.path()) / "detached";
  repo.git({"worktree", "add", "-q", "--detach", detached.string()});
  vyn::testing::TempRepo d(detached);
  d.commit("x", "1\n");
  d.commit("x", "2\n");
  const std::string h = d.commit("x", "3\n");
  // Removing the folder leaves a stale entry. Its three commits are on no ref, so pruning would
  // lose them.
  fs::remove_all(detached);
  const auto danger = only({{"op", "worktree_prune"}});
  EXPECT_EQ(danger.kind, DK::prune_worktrees_loses_commits);
  EXPECT_EQ(danger.message,
            "Pruning makes git forget 1 worktree entry whose folders are gone (listed below), and "
            "with them 3 commits on no branch, tag or remote, which are lost. If one of these is "
            "on a disconnected drive, reconnect it or lock the worktree instead.");
  // The token is the entry's path, a NUL separator, then its detached HEAD hash and a newline.
  EXPECT_EQ(danger.token, detached.string() + std::string(1, '\0') + h + "\n");
  ASSERT_TRUE(danger.detail);
  EXPECT_TRUE(danger.detail->starts_with("Entries forgotten (1):\n  " + detached.string() +
                                         " (detached at " + h.substr(0, 8) + ")\n\nCommits on no "
                                         "branch, tag or remote (3):\n"))
      << *danger.detail;

  repo.git({"config", "i18n.logOutputEncoding", "UTF-16LE"});
  // As with the force push, the output encoding must not change the listed commits.
  EXPECT_EQ(only({{"op", "worktree_prune"}}).detail, danger.detail);
}

TEST(WorktreeStatus, GroupsIgnoredPaths) {
  // Status output with NUL-terminated entries. sizeof minus one drops only the final terminator;
  // building the string from a plain pointer would stop at the first NUL.
  constexpr char kOut[] = "! a.log\0! out/x.o\0! out/y.o\0";
  const std::string out(kOut, sizeof kOut - 1);
  const auto status = worktree::parse_status(out);
  // Ignored paths under the same top-level folder collapse into one folder entry with a count, so
  // three paths become two entries.
  EXPECT_EQ(status.ignored_entries,
            (std::vector<std::string>{"a.log", "out/ (2 ignored inside)"}));
  EXPECT_EQ(worktree::ignored_wording(status.ignored_entries), "2 ignored files and folders");
  std::vector<std::string> lines;
  std::vector<std::string> items;
  for (int i = 0; i < 25; ++i) items.push_back("f" + std::to_string(i));
  // With 25 items the section holds the header with the total, 20 items, and an "and 5 more" line,
  // which makes 22 lines.
  worktree::section(lines, "Untracked files", items, 25);
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines.front(), "Untracked files (25):");
  EXPECT_EQ(lines.back(), "  and 5 more");
  // A four-line string is not accepted as a worktree token, so no hashes are returned.
  EXPECT_EQ(worktree::token_hashes("a\nb\nc\nd"), std::nullopt);
}

}  // namespace
}  // namespace vyn::ops

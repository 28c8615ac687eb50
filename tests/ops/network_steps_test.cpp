// Pushes, pulls, fetches into a local branch and deletions on a remote, against a bare
// repository on disk that a second clone moves behind our back.
#include <gtest/gtest.h>

#include "core/ops/network.h"
#include "tests/ops/op_fixture.h"
#include "tests/support/processes.h"
#include "tests/support/recording_sink.h"

#include <sys/stat.h>

#include <thread>

namespace vyn::ops {
namespace {

using nlohmann::json;
using testing::Args;
using testing::message_of;
using Hint = dto::OpHint;

// Each test starts from a local repository with one commit and an origin remote that points at an
// empty bare repository; a test must push before the remote holds any branch.
class NetworkSteps : public testing::OpsTest {
 protected:
  void SetUp() override {
    // The hash of that first commit, which tests compare against the remote's refs and the hashes
    // in messages.
    base = repo.commit("a.txt", "1\n");
    repo.git({"remote", "add", "origin", remote.path().string()});
  }

  // A second clone of the remote that commits `file` and pushes `branch`.
  std::string push_elsewhere(const std::string& file, const std::string& content,
                             const std::string& branch = "main") {
    // The clone is made on the first call only and reused after that, so it is never fetched again
    // here and its origin/<branch> stays wherever it last saw the remote; the remote must already
    // hold the branch for the checkout below to work.
    if (!other) {
      const auto cloned = vyn::testing::run_process(
          {"git", "clone", "-q", remote.path().string(), (dir / "other").string()});
      EXPECT_EQ(cloned.code, 0) << cloned.err;
      other = std::make_unique<vyn::testing::TempRepo>(dir / "other");
    }
    // -B creates the local branch, or resets it, at the clone's remote-tracking ref, so the new
    // commit always sits on top of what the clone last saw.
    other->git({"checkout", "-q", "-B", branch, "origin/" + branch});
    const std::string made = other->commit(file, content);
    other->git({"push", "-q", "origin", branch});
    return made;
  }

  // A null `to` pushes to the branch of the same name (refspec refs/heads/main:refs/heads/main); a
  // name such as "renamed" becomes the target ref refs/heads/renamed.
  json push(const std::string& branch, bool force = false, const json& to = nullptr) const {
    return {{"op", "push"}, {"branch", branch}, {"remote", "origin"}, {"to", to}, {"force", force}};
  }

  // HEAD and the worktree are read when the request is built, so the request carries the state as
  // it was before the step runs.
  json pull(const std::string& branch, const std::string& mode) const {
    return {{"op", "pull"}, {"branch", branch}, {"mode", mode}, {"expectHead", head_info()},
            {"expectWorktree", root().string()}};
  }

  // remoteBranch is "<remote>/<branch>" as one string; the step splits it on a configured remote
  // name.
  json fetch_into(const std::string& remote_branch, const std::string& local) const {
    return {{"op", "fetch_into_local"}, {"remoteBranch", remote_branch}, {"localName", local}};
  }

  // The trimmed hash of `ref` in the bare remote, read directly rather than through this
  // repository's remote-tracking refs.
  std::string remote_rev(const std::string& ref) const {
    return vyn::testing::trim(remote.git({"rev-parse", ref}));
  }

  vyn::testing::TempRepo remote{true};
  vyn::testing::TempDir dir;
  // Null until the first push_elsewhere.
  std::unique_ptr<vyn::testing::TempRepo> other;
  std::string base;
};

// The first push adds --set-upstream because main has none yet; the later push to another name
// does not, because by then main has one.
TEST_F(NetworkSteps, FirstPushSetsTheUpstreamThenNothingIsLeft) {
  EXPECT_EQ(*step(push("main")),
            StepOutcome{Done{"Pushed main to origin/main, and set it as its upstream."}});
  EXPECT_EQ(writes(), (std::vector<Args>{{"push", "--progress", "--set-upstream", "origin",
                                          "refs/heads/main:refs/heads/main"}}));
  EXPECT_EQ(remote_rev("main"), base);
  EXPECT_EQ(vyn::testing::trim(repo.git({"rev-parse", "--abbrev-ref", "main@{upstream}"})),
            "origin/main");

  // Nothing was committed after the first push, so the remote already holds base.
  EXPECT_EQ(*step(push("main")),
            StepOutcome{Done{"Already up to date: origin/main has every commit of main."}});
  const std::string next = repo.commit("a.txt", "2\n");
  EXPECT_EQ(*step(push("main", false, "renamed")),
            StepOutcome{Done{"Pushed main to origin/renamed."}});
  // With an upstream in place and `to` set, the refspec names the other target and no
  // --set-upstream is added.
  EXPECT_EQ(writes().back(), (Args{"push", "--progress", "origin", "refs/heads/main:refs/heads/renamed"}));
  EXPECT_EQ(remote_rev("renamed"), next);
}

TEST_F(NetworkSteps, APushReportsGitsProgress) {
  auto sink = std::make_shared<vyn::testing::RecordingSink>();
  auto ctx = context();
  ctx.sink = sink;
  ASSERT_TRUE(step(push("main"), {}, &ctx));
  const auto events = sink->named("op-progress");
  ASSERT_FALSE(events.empty());
  // 7 is the op id that context() gives both the runner and the context.
  EXPECT_EQ(events.front().payload["opId"], 7);
}

TEST_F(NetworkSteps, AStopDuringAPushEndsItAndLeavesNoProcess) {
  const std::filesystem::path pid_file = repo.path() / "hook.pid";
  // The hook writes its own pid and then becomes a 30-second sleep through exec, so that pid is
  // the process a stop has to end.
  repo.write(".git/hooks/pre-push",
             "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 30\n");
  ::chmod((repo.path() / ".git/hooks/pre-push").c_str(), 0755);
  auto ctx = context();
  // The stop is signalled only after read_pid returns for the hook's file, so it lands while the
  // push is inside the hook.
  std::thread stopper([&] {
    vyn::testing::read_pid(pid_file);
    ctx.stop->signal();
  });
  // The whole body runs with this ctx, so the signal reaches the same git::Stop that the runner
  // was given.
  const auto result = body(push("main"), {}, &ctx);
  stopper.join();
  ASSERT_TRUE(std::holds_alternative<Failed>(result.end));
  EXPECT_EQ(std::get<Failed>(result.end).message, "Stopped.");
  const pid_t pid = vyn::testing::read_pid(pid_file);
  // Gives the killed hook up to 100 × 20 ms = 2 s to go away.
  for (int i = 0; i < 100 && vyn::testing::alive(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(vyn::testing::alive(pid));
  // pre-push runs before anything is sent, so a stop there leaves main absent on the remote.
  EXPECT_NE(remote.git_result({"rev-parse", "--verify", "--quiet", "main"}).code, 0);
}

// The other clone and this repository each add a commit on top of base, so main has diverged and
// the push is refused as a non-fast-forward.
TEST_F(NetworkSteps, ARejectedPushOffersFetchPullAndForce) {
  repo.git({"push", "-q", "-u", "origin", "main"});
  push_elsewhere("b.txt", "theirs\n");
  repo.commit("a.txt", "ours\n");
  const auto result = step(push("main"));
  ASSERT_TRUE(result);
  ASSERT_TRUE(std::holds_alternative<Failed>(*result));
  EXPECT_EQ(std::get<Failed>(*result).hints,
            (std::vector<Hint>{Hint{Hint::Fetch{}}, Hint{Hint::Pull{"main"}},
                               Hint{Hint::ForcePush{"main", "origin", std::nullopt}}}));
  // detail holds git's own output, which names the rejection.
  EXPECT_TRUE(std::get<Failed>(*result).detail->find("rejected") != std::string::npos);
}

// The confirmation token fixes both what the remote was seen at and what is pushed, so a remote
// that moves after the warning makes the confirmed push fail rather than overwrite the remote.
TEST_F(NetworkSteps, AForcePushIsRefusedWhenTheRemoteMovedSinceTheView) {
  repo.git({"push", "-q", "-u", "origin", "main"});
  const std::string ours = repo.commit("a.txt", "ours\n");
  const auto asked = body(push("main", true));
  ASSERT_TRUE(std::holds_alternative<NeedsConfirmation>(asked.end));
  const auto danger = std::get<NeedsConfirmation>(asked.end).dangers.at(0);
  // Token: the hash of origin/main as seen here (base), a line feed, then the local commit to
  // push.
  EXPECT_EQ(danger.token, base + "\n" + ours);

  const std::string theirs = push_elsewhere("b.txt", "theirs\n");  // after the warning
  const auto refused = body(push("main", true), {{danger.kind, danger.token}});
  ASSERT_TRUE(std::holds_alternative<Failed>(refused.end));
  EXPECT_EQ(std::get<Failed>(refused.end).hints, (std::vector<Hint>{Hint{Hint::Fetch{}}}));
  EXPECT_EQ(remote_rev("main"), theirs);
  // The lease value comes from the token's first line and the pushed source from its second line,
  // so `ours` is pushed by hash and not through the branch name; -u was set earlier, so there is
  // no --set-upstream.
  EXPECT_EQ(writes().back(), (Args{"push", "--progress", "--force-with-lease=refs/heads/main:" + base,
                                   "origin", ours + ":refs/heads/main"}));

  // The fetch moves origin/main to theirs, so the next token leases theirs and the confirmed push
  // goes through.
  repo.git({"fetch", "-q", "origin"});
  const auto seen = body(push("main", true));
  const auto fresh = std::get<NeedsConfirmation>(seen.end).dangers.at(0);
  const auto done = body(push("main", true), {{fresh.kind, fresh.token}});
  EXPECT_EQ(done.end, OpEnd{Done{"Force-pushed main to origin/main."}});
  EXPECT_EQ(remote_rev("main"), ours);
}

// With no line feed in the token, the lease is left empty, which tells git the remote ref must not
// exist; the remote has no main yet, so the push is allowed.
TEST_F(NetworkSteps, AForcePushTokenWithoutALineFeedLeasesNothing) {
  const dto::Danger danger{dto::DangerKind::force_push, "m", std::nullopt, "no line feed"};
  ASSERT_TRUE(step(push("main", true), {danger}));
  EXPECT_EQ(writes().back(), (Args{"push", "--progress", "--set-upstream",
                                   "--force-with-lease=refs/heads/main:", "origin",
                                   "refs/heads/main:refs/heads/main"}));
}

// "default" passes no reconcile flag, "merge" adds --no-rebase and "rebase" adds --rebase; each
// run starts from --progress --no-edit.
TEST_F(NetworkSteps, PullTheCurrentBranchInEachMode) {
  repo.git({"push", "-q", "-u", "origin", "main"});
  EXPECT_EQ(*step(pull("main", "default")),
            StepOutcome{Done{"Already up to date: main has every commit of origin/main."}});
  // The pull command runs even when nothing is new, and the "already up to date" message is judged
  // from its result.
  EXPECT_EQ(writes(), (std::vector<Args>{{"pull", "--progress", "--no-edit"}}));

  const std::string theirs = push_elsewhere("b.txt", "theirs\n");
  EXPECT_EQ(*step(pull("main", "default")), StepOutcome{Done{"Pulled origin/main into main."}});
  EXPECT_EQ(rev("HEAD"), theirs);

  // Diverged: git asks how to reconcile when no mode is configured.
  push_elsewhere("b.txt", "more\n");
  const std::string ours = repo.commit("c.txt", "ours\n");
  const auto asked = step(pull("main", "default"));
  ASSERT_TRUE(asked);
  ASSERT_TRUE(std::holds_alternative<Failed>(*asked)) << message_of(*asked);
  EXPECT_EQ(std::get<Failed>(*asked).hints, (std::vector<Hint>{Hint{Hint::ChoosePullMode{"main"}}}));
  // The refused pull leaves the local commit where it was.
  EXPECT_EQ(rev("HEAD"), ours);

  EXPECT_EQ(*step(pull("main", "merge")), StepOutcome{Done{"Pulled origin/main into main."}});
  EXPECT_EQ(writes().back(), (Args{"pull", "--progress", "--no-edit", "--no-rebase"}));
  // The first parent of the merge commit is the local commit.
  EXPECT_EQ(rev("HEAD^1"), ours);

  // Undoes the merge so that the rebase starts from the same diverged state.
  repo.git({"reset", "-q", "--hard", ours});
  EXPECT_EQ(*step(pull("main", "rebase")), StepOutcome{Done{"Pulled origin/main into main."}});
  EXPECT_EQ(writes().back(), (Args{"pull", "--progress", "--no-edit", "--rebase"}));
  // The one local commit is replayed onto origin/main, so its parent is the remote tip.
  EXPECT_EQ(rev("HEAD^"), rev("origin/main"));
}

// The upstream config of "gone" stays, but the branch it names is deleted on the remote, so git's
// pull cannot find the ref.
TEST_F(NetworkSteps, APullWhoseUpstreamIsGoneKeepsGitsWrappedSentenceWhole) {
  repo.git({"checkout", "-q", "-b", "gone"});
  repo.git({"push", "-q", "-u", "origin", "gone"});
  remote.git({"branch", "-q", "-D", "gone"});
  const auto result = step(pull("gone", "default"));
  ASSERT_TRUE(result);
  ASSERT_TRUE(std::holds_alternative<Failed>(*result)) << message_of(*result);
  // git splits this sentence over two lines of output; the message joins it back into one line.
  EXPECT_EQ(message_of(*result),
            "Your configuration specifies to merge with the ref 'refs/heads/gone' from the "
            "remote, but no such ref was fetched.");
}

// Both sides change a.txt, so the merge conflicts.
TEST_F(NetworkSteps, APullThatConflictsStops) {
  repo.git({"push", "-q", "-u", "origin", "main"});
  push_elsewhere("a.txt", "theirs\n");
  repo.commit("a.txt", "ours\n");
  const auto result = step(pull("main", "merge"));
  ASSERT_TRUE(result);
  EXPECT_TRUE(std::holds_alternative<Stopped>(*result)) << message_of(*result);
  // The merge is left in progress (MERGE_HEAD present) for the user to finish.
  EXPECT_TRUE(has_ref("MERGE_HEAD"));
}

// With work checked out, main is moved by a fetch into refs/heads/main, which only fast-forwards
// and never touches the worktree.
TEST_F(NetworkSteps, PullOfABranchThatIsNotCheckedOut) {
  repo.git({"push", "-q", "-u", "origin", "main"});
  repo.git({"checkout", "-q", "-b", "work"});
  const std::string theirs = push_elsewhere("b.txt", "theirs\n");
  // Messages show the first 8 characters of the hash.
  EXPECT_EQ(*step(pull("main", "default")),
            StepOutcome{Done{"Fast-forwarded main to origin/main (" + theirs.substr(0, 8) +
                             "), without checking it out."}});
  EXPECT_EQ(writes(), (std::vector<Args>{{"fetch", "--progress", "origin",
                                          "refs/heads/main:refs/heads/main"}}));
  EXPECT_EQ(rev("main"), theirs);
  EXPECT_EQ(*step(pull("main", "default")),
            StepOutcome{Done{"Already up to date: main has every commit of origin/main."}});

  repo.git({"branch", "lonely"});
  // Drops the log records left over from the second pull, so the writes() call below sees only the
  // "lonely" step.
  runs();
  EXPECT_EQ(*step(pull("lonely", "default")),
            (StepOutcome{Failed{"Branch “lonely” has no upstream branch, so there is nothing to "
                                "pull from: push it with an upstream first, or set one.",
                                "Branch “lonely” has no upstream configured.\n", {}}}));
  // No upstream means nothing is run against git.
  EXPECT_TRUE(writes().empty());
}

TEST_F(NetworkSteps, FetchIntoALocalBranch) {
  repo.git({"push", "-q", "origin", "main:feature"});
  // The fetch makes origin/feature exist here as a remote-tracking ref.
  repo.git({"fetch", "-q", "origin"});
  EXPECT_EQ(*step(fetch_into("origin/feature", "feat")),
            StepOutcome{Done{"Created branch feat at origin/feature (" + base.substr(0, 8) + ")."}});
  // The remote part of the name is mapped back to its real ref (refs/heads/feature) and fetched
  // straight into the local one.
  EXPECT_EQ(writes(), (std::vector<Args>{{"fetch", "--progress", "origin",
                                          "refs/heads/feature:refs/heads/feat"}}));
  EXPECT_EQ(*step(fetch_into("origin/feature", "feat")),
            StepOutcome{Done{"Already up to date: feat has every commit of origin/feature."}});
  const std::string theirs = push_elsewhere("b.txt", "x\n", "feature");
  EXPECT_EQ(*step(fetch_into("origin/feature", "feat")),
            StepOutcome{Done{"Fast-forwarded feat to origin/feature (" + theirs.substr(0, 8) + ")."}});

  // main is checked out here, so the step refuses instead of running a fetch that git would
  // reject.
  const auto here = step(fetch_into("origin/feature", "main"));
  ASSERT_TRUE(here);
  EXPECT_EQ(message_of(*here),
            "Branch “main” is checked out here, and git does not move a checked-out branch by "
            "fetching into it: use Pull to update it.");

  // "upstream" is not a configured remote, so no prefix matches and the name is refused.
  EXPECT_EQ(*step(fetch_into("upstream/feature", "x")),
            (StepOutcome{Failed{"“upstream/feature” does not name a branch of any remote of this "
                                "repository.",
                                "No remote's name is a prefix of upstream/feature.\n", {}}}));
}

// With remotes "origin" and "origin/team", "origin/team/x" starts with both; the longer one is
// chosen, which leaves branch x.
TEST_F(NetworkSteps, TheLongestRemoteNameWins) {
  vyn::testing::TempRepo team{true};
  repo.git({"push", "-q", team.path().string(), "main:x"});
  repo.git({"remote", "add", "origin/team", team.path().string()});
  EXPECT_EQ(*step(fetch_into("origin/team/x", "x")),
            StepOutcome{Done{"Created branch x at origin/team/x (" + base.substr(0, 8) + ")."}});
  // Index 2 of "fetch --progress <remote> <refspec>" is the remote.
  EXPECT_EQ(writes().back()[2], "origin/team");
  // Matching the prefix "origin/" leaves an empty branch name, which gives no split.
  EXPECT_EQ(network::split_remote_branch("origin", "origin/"), std::nullopt);
  // A ".." in a ref name is invalid in git, so prepare fails with bad_name and no outcome is
  // produced.
  const auto bad = step(fetch_into("origin/team/x..y", "z"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::bad_name);
}

TEST_F(NetworkSteps, FetchIntoTheBranchOfARebaseHereNamesTheRebase) {
  repo.git({"push", "-q", "-u", "origin", "main"});
  repo.git({"checkout", "-q", "-b", "side"});
  repo.commit("a.txt", "side\n");
  repo.git({"checkout", "-q", "main"});
  repo.commit("a.txt", "main\n");
  repo.git({"checkout", "-q", "side"});
  // Both branches change a.txt, so the rebase stops with a conflict and stays in progress on side.
  ASSERT_NE(repo.git_result({"rebase", "main"}).code, 0);
  const auto result = step(fetch_into("origin/main", "side"));
  ASSERT_TRUE(result);
  EXPECT_EQ(message_of(*result),
            "A rebase is in progress in this worktree, on branch “side”: until it ends, git counts "
            "the branch as checked out here and does not move it by fetching. Continue or abort "
            "the rebase first, then fetch.");
}

// Pushing a tag the remote already has is reported as up to date; a delete removes the tag on the
// remote first and then here.
TEST_F(NetworkSteps, TagsOnTheRemote) {
  repo.git({"tag", "v1"});
  repo.git({"tag", "v2"});
  const auto push_tag = [&](const std::string& name) {
    return step({{"op", "push_tag"}, {"name", name}, {"remote", "origin"}});
  };
  EXPECT_EQ(*push_tag("v1"), StepOutcome{Done{"Pushed tag v1 to origin."}});
  EXPECT_EQ(writes(), (std::vector<Args>{{"push", "--progress", "origin", "refs/tags/v1"}}));
  EXPECT_EQ(*push_tag("v1"), StepOutcome{Done{"Already up to date: origin has tag v1."}});
  // Drops the records of the second push_tag, so the following writes() holds only the delete.
  runs();

  const auto remove = [&](const std::string& name) {
    return step({{"op", "delete_tag"}, {"name", name}, {"remote", "origin"}});
  };
  EXPECT_EQ(*remove("v1"), StepOutcome{Done{"Deleted tag v1, here and on origin."}});
  EXPECT_EQ(writes(), (std::vector<Args>{{"push", "--progress", "origin", "--delete", "refs/tags/v1"},
                                         {"tag", "-d", "--", "v1"}}));
  EXPECT_NE(remote.git_result({"rev-parse", "--verify", "--quiet", "refs/tags/v1"}).code, 0);
  // The remote never got v2, so only the local tag is removed.
  EXPECT_EQ(*remove("v2"), StepOutcome{Done{"Deleted tag v2 (origin did not have it)."}});
  EXPECT_FALSE(has_ref("refs/tags/v2"));
}

// The request is that the tag be gone here and on the remote: one already gone here is done.
TEST_F(NetworkSteps, DeletingATagAlreadyGoneHereIsDone) {
  // The tag exists on origin but was deleted here before the step.
  repo.git({"tag", "rt"});
  repo.git({"push", "-q", "origin", "refs/tags/rt"});
  repo.git({"tag", "-d", "rt"});
  const json remove = {{"op", "delete_tag"}, {"name", "rt"}, {"remote", "origin"}};
  // The first run deletes the tag on origin; the second finds it gone in both places and still
  // ends as Done.
  EXPECT_EQ(*step(remove), StepOutcome{Done{"Deleted tag rt on origin; it was already gone here."}});
  EXPECT_NE(remote.git_result({"rev-parse", "--verify", "--quiet", "refs/tags/rt"}).code, 0);
  EXPECT_EQ(*step(remove), StepOutcome{Done{"Tag rt was already gone, here and on origin."}});
}

// Every network command runs with --progress: the message is git's refusal, not its first
// progress line, and the remote's reason is in the detail.
TEST_F(NetworkSteps, APushARemoteHookRefusesIsWordedWithTheRefusal) {
  // The remote is bare, so its hooks live directly under its path; the hook prints a reason on
  // stderr and refuses.
  vyn::testing::write_file(remote / "hooks/pre-receive",
                           "#!/bin/sh\necho 'main is frozen for the release' >&2\nexit 1\n");
  // owner_all includes execute, which git needs to run the hook.
  std::filesystem::permissions(remote / "hooks/pre-receive", std::filesystem::perms::owner_all);
  const auto result = step(push("main"));
  ASSERT_TRUE(result) << result.error().message;
  const auto* failed = std::get_if<Failed>(&*result);
  ASSERT_TRUE(failed) << testing::message_of(*result);
  // The message is git's refusal line, with the remote's stderr left to the detail.
  EXPECT_EQ(failed->message, "! [remote rejected] main -> main (pre-receive hook declined)");
  ASSERT_TRUE(failed->detail);
  EXPECT_NE(failed->detail->find("remote: main is frozen for the release"), std::string::npos)
      << *failed->detail;
  // Progress lines stay in the detail, so it holds the whole output and not only the refusal.
  EXPECT_NE(failed->detail->find("Writing objects"), std::string::npos) << "the detail is whole";
  // A carriage-return redraw is reduced to its final state.
  EXPECT_EQ(failed->detail->find('\r'), std::string::npos) << "only the last state of a redraw";
}

TEST_F(NetworkSteps, DeleteARemoteBranchOnlyAsSeen) {
  // Both branches reach the remote without a fetch, so this repository has no origin/gone or
  // origin/seen.
  repo.git({"push", "-q", "origin", "main:gone", "main:seen"});
  // Never fetched here: the lease expects it absent, so git refuses.
  const auto unseen = step({{"op", "delete_remote_branch"}, {"remote", "origin"}, {"branch", "gone"}});
  ASSERT_TRUE(unseen);
  // The detail is copied from the outcome, so only the message and the Fetch hint are checked
  // here.
  EXPECT_EQ(*unseen, (StepOutcome{Failed{
                         "Branch “gone” on origin has not been fetched here, so it was not deleted "
                         "(that would delete commits you have not seen). Fetch, look at what is on "
                         "it, then decide again.",
                         std::get<Failed>(*unseen).detail, {Hint{Hint::Fetch{}}}}}));
  // The empty lease value requires refs/heads/gone to be absent on the remote; it exists, so git
  // refuses.
  EXPECT_EQ(writes(), (std::vector<Args>{{"push", "--progress", "--force-with-lease=refs/heads/gone:",
                                          "origin", "--delete", "refs/heads/gone"}}));

  // After the fetch, origin/seen exists here, so the delete asks for confirmation instead of being
  // refused.
  repo.git({"fetch", "-q", "origin"});
  const json value = {{"op", "delete_remote_branch"}, {"remote", "origin"}, {"branch", "seen"}};
  const auto asked = body(value);
  ASSERT_TRUE(std::holds_alternative<NeedsConfirmation>(asked.end));
  const auto danger = std::get<NeedsConfirmation>(asked.end).dangers.at(0);
  EXPECT_EQ(body(value, {{danger.kind, danger.token}}).end,
            OpEnd{Done{"Deleted branch seen on origin."}});
  EXPECT_NE(remote.git_result({"rev-parse", "--verify", "--quiet", "refs/heads/seen"}).code, 0);
}

}  // namespace
}  // namespace vyn::ops

// The operation kinds beyond the branch ones, through run_op on real repositories: a merge that
// stops on conflicts and its continue and abort, the log range of a merge, a rejected push and a
// force push whose lease no longer holds, a commit of some files that keeps the rest staged, and
// the removal of the active linked worktree.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/repo/paths.h"
#include "tests/dispatch/dispatch_fixture.h"

namespace vyn::dispatch {
namespace {

namespace fs = std::filesystem;
using testing::TempRepo;

class RunOpKinds : public DispatchFixture {
 protected:
  TempRepo repo;
  std::uint32_t id = 0;
  std::string base;

  void SetUp() override {
    DispatchFixture::SetUp();
    base = repo.commit("a.txt", "1\n");
    id = open(repo.path());
  }

  std::string root() const { return repo::path_string(repo::canonical(repo.path())); }
  std::string rev(const std::string& what) const {
    return testing::trim(repo.git({"rev-parse", what}));
  }
  json head() const { return {{"branch", "main"}, {"hash", rev("HEAD")}}; }
  void refresh() { ok("refresh", {{"repoId", id}}); }

  json run(const json& request, json confirmed = json::array()) {
    auto reply = call("run_op", {{"repoId", id}, {"request", request},
                                 {"confirmed", std::move(confirmed)}, {"clientId", "page"},
                                 {"clientSeq", ++seq_}});
    EXPECT_TRUE(reply.has_value()) << request.dump() << ": "
                                   << (reply ? "" : reply.error().message);
    return reply ? *reply : json();
  }
  // Runs `request`, which must first ask for its dangers, again with all of them confirmed.
  json run_confirmed(const json& request) {
    const json asked = run(request);
    EXPECT_EQ(asked["status"], "needs_confirmation") << asked.dump();
    json confirmed = json::array();
    for (const auto& d : asked["dangers"]) {
      confirmed.push_back({{"kind", d["kind"]}, {"token", d["token"]}});
    }
    return run(request, confirmed);
  }

  json merge(const std::string& branch, bool no_ff = false, bool squash = false,
             bool no_commit = false) const {
    return {{"op", "merge"}, {"target", {{"kind", "branch"}, {"name", branch}}},
            {"noFf", no_ff}, {"squash", squash}, {"noCommit", no_commit},
            {"expectHead", head()}, {"expectWorktree", root()}};
  }

  // main and side both change a.txt; returns side's tip.
  std::string diverge() {
    repo.git({"checkout", "-q", "-b", "side"});
    const std::string theirs = repo.commit("a.txt", "side\n");
    repo.git({"checkout", "-q", "main"});
    repo.commit("a.txt", "main\n");
    refresh();
    return theirs;
  }

  // The write records of the command log (read through the dispatcher) of op `op_id`.
  std::vector<std::uint64_t> writes_of(const json& op_id) {
    std::vector<std::uint64_t> ids;
    for (const auto& r : ok("command_log", {{"sinceId", 0}, {"repoId", id}, {"writesOnly", true}})) {
      EXPECT_EQ(r["kind"], "write");
      if (r["opId"] == op_id) ids.push_back(r["id"].get<std::uint64_t>());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

 private:
  std::uint64_t seq_ = 0;
};

TEST_F(RunOpKinds, AConflictingMergeStopsThenContinueAndAbortEndIt) {
  const std::string theirs = diverge();
  const std::string ours = rev("HEAD");

  const json stopped = run(merge("side"));
  EXPECT_EQ(stopped["status"], "stopped");
  EXPECT_EQ(stopped["message"],
            "The merge stopped on conflicts. Resolve them, then continue the merge, or abort it.");
  ASSERT_TRUE(stopped["detail"].is_string());
  EXPECT_NE(stopped["detail"].get<std::string>().find("CONFLICT"), std::string::npos);
  EXPECT_EQ(stopped["hints"], json::array());
  const json in_progress = stopped["snapshot"]["inProgress"];
  ASSERT_TRUE(in_progress.is_object()) << stopped["snapshot"].dump();
  EXPECT_EQ(in_progress["kind"], "merge");
  EXPECT_EQ(in_progress["fileCount"], 1);
  ASSERT_EQ(in_progress["files"].size(), 1u);
  EXPECT_EQ(in_progress["files"][0]["path"], "a.txt");
  EXPECT_EQ(in_progress["files"][0]["state"], "markers");
  EXPECT_TRUE(stopped["snapshot"]["op"].is_null());

  // The markers are still in a.txt: nothing is staged or committed.
  const json continue_request = {{"op", "continue"}, {"evenWithMarkers", false},
                                 {"expectHead", head()}, {"expectWorktree", root()}};
  const json refused = run(continue_request);
  EXPECT_EQ(refused["status"], "failed");
  EXPECT_EQ(refused["message"],
            "Some files still have conflict markers (a.txt). Resolve them, or continue anyway.");
  EXPECT_EQ(refused["logFrom"], 0);
  EXPECT_TRUE(writes_of(refused["opId"]).empty());
  EXPECT_TRUE(refused["snapshot"]["inProgress"].is_object());

  const json abort_request = {{"op", "abort"}, {"expectHead", head()}, {"expectWorktree", root()}};
  const json asked = run(abort_request);
  EXPECT_EQ(asked["status"], "needs_confirmation");
  ASSERT_EQ(asked["dangers"].size(), 1u);
  EXPECT_EQ(asked["dangers"][0]["kind"], "abort");
  const json aborted = run_confirmed(abort_request);
  EXPECT_EQ(aborted["status"], "done") << aborted.dump();
  EXPECT_EQ(aborted["message"], "Aborted the merge: main is back as it was before it.");
  EXPECT_TRUE(aborted["snapshot"]["inProgress"].is_null());
  EXPECT_EQ(rev("HEAD"), ours);
  EXPECT_EQ(testing::read_file(repo.path() / "a.txt"), "main\n");

  // Again, and this time the conflict is resolved before the continue.
  EXPECT_EQ(run(merge("side"))["status"], "stopped");
  repo.write("a.txt", "both\n");
  const json finished = run({{"op", "continue"}, {"evenWithMarkers", false},
                             {"expectHead", head()}, {"expectWorktree", root()}});
  EXPECT_EQ(finished["status"], "done") << finished.dump();
  EXPECT_EQ(finished["message"], "Finished the merge: it is committed.");
  EXPECT_TRUE(finished["snapshot"]["inProgress"].is_null());
  EXPECT_EQ(rev("HEAD^1"), ours);
  EXPECT_EQ(rev("HEAD^2"), theirs);
  EXPECT_EQ(repo.git({"show", "HEAD:a.txt"}), "both\n");
}

TEST_F(RunOpKinds, TheLogRangeOfAMergeIsItsWriteRecords) {
  struct Case {
    const char* name;
    bool no_ff, squash, no_commit, conflict;
    const char* status;
  };
  const Case cases[] = {
      {"plain", false, false, false, false, "done"},
      {"no-ff", true, false, false, false, "done"},
      {"squash", false, true, false, false, "done"},
      {"no-commit", true, false, true, false, "done"},
      {"conflict", false, false, false, true, "stopped"},
  };
  repo.git({"checkout", "-q", "-b", "side"});
  repo.commit("b.txt", "side\n");
  repo.git({"checkout", "-q", "-b", "clash", "main"});
  repo.commit("a.txt", "clash\n");
  repo.git({"checkout", "-q", "main"});
  repo.commit("a.txt", "main\n");
  const std::string start = rev("HEAD");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each merge starts from the same main, with nothing in progress.
    repo.git({"reset", "-q", "--hard", start});
    repo.git_result({"merge", "--abort"});
    refresh();
    const json reply = run(merge(c.conflict ? "clash" : "side", c.no_ff, c.squash, c.no_commit));
    EXPECT_EQ(reply["status"], c.status) << reply.dump();
    const auto writes = writes_of(reply["opId"]);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(reply["logFrom"], writes.front());
    EXPECT_EQ(reply["logTo"], writes.back());
  }
}

class RunOpPush : public RunOpKinds {
 protected:
  TempRepo remote{true};
  testing::TempDir dir;
  std::unique_ptr<TempRepo> other;

  void SetUp() override {
    RunOpKinds::SetUp();
    repo.git({"remote", "add", "origin", remote.path().string()});
    repo.git({"push", "-q", "-u", "origin", "main"});
  }

  // A second clone commits and pushes main; returns its commit.
  std::string push_elsewhere(const std::string& content) {
    if (!other) {
      const auto cloned =
          testing::run_process({"git", "clone", "-q", remote.path().string(), (dir.path() / "other").string()});
      EXPECT_EQ(cloned.code, 0) << cloned.err;
      other = std::make_unique<TempRepo>(dir.path() / "other");
    }
    other->git({"pull", "-q", "--ff-only"});
    const std::string made = other->commit("b.txt", content);
    other->git({"push", "-q", "origin", "main"});
    return made;
  }
  std::string remote_main() const { return testing::trim(remote.git({"rev-parse", "main"})); }

  static json push(bool force) {
    return {{"op", "push"}, {"branch", "main"}, {"remote", "origin"}, {"to", nullptr},
            {"force", force}};
  }
};

TEST_F(RunOpPush, ARejectedPushOffersFetchPullAndForce) {
  const std::string theirs = push_elsewhere("theirs\n");
  repo.commit("a.txt", "ours\n");
  refresh();
  const json reply = run(push(false));
  EXPECT_EQ(reply["status"], "failed");
  EXPECT_EQ(reply["hints"],
            json::parse(R"([{"kind":"fetch"},{"kind":"pull","branch":"main"},)"
                        R"({"kind":"force_push","branch":"main","remote":"origin","to":null}])"));
  ASSERT_TRUE(reply["detail"].is_string());
  EXPECT_NE(reply["detail"].get<std::string>().find("rejected"), std::string::npos);
  EXPECT_EQ(remote_main(), theirs);
  EXPECT_FALSE(writes_of(reply["opId"]).empty());
}

TEST_F(RunOpPush, AForcePushIsRefusedWhenTheRemoteMovedSinceTheView) {
  const std::string ours = repo.commit("a.txt", "ours\n");
  refresh();
  const json asked = run(push(true));
  EXPECT_EQ(asked["status"], "needs_confirmation");
  ASSERT_EQ(asked["dangers"].size(), 1u);
  const json danger = asked["dangers"][0];
  EXPECT_EQ(danger["kind"], "force_push");
  EXPECT_EQ(danger["token"], base + "\n" + ours);

  const std::string theirs = push_elsewhere("theirs\n");  // after the user saw the danger
  const json refused = run(push(true), json::array({{{"kind", "force_push"}, {"token", danger["token"]}}}));
  EXPECT_EQ(refused["status"], "failed") << refused.dump();
  EXPECT_EQ(refused["hints"], json::parse(R"([{"kind":"fetch"}])"));
  EXPECT_EQ(remote_main(), theirs) << "their commit was overwritten";

  // Once the page has seen the remote's commit, the force push goes through.
  repo.git({"fetch", "-q", "origin"});
  refresh();
  const json done = run_confirmed(push(true));
  EXPECT_EQ(done["status"], "done") << done.dump();
  EXPECT_EQ(done["message"], "Force-pushed main to origin/main.");
  EXPECT_EQ(remote_main(), ours);
}

TEST_F(RunOpKinds, ACommitOfTwoTickedFilesKeepsTheOtherTwoStagedAsTheyWere) {
  for (const std::string f : {"a", "b", "c", "d"}) repo.write(f, "old\n");
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "four"});
  // All four changed and staged; b and d have more changes left unstaged.
  for (const std::string f : {"a", "b", "c", "d"}) repo.write(f, "new\n");
  repo.git({"add", "."});
  repo.write("b", "newer\n");
  repo.write("d", "newer\n");
  refresh();
  const std::string untouched_staged = repo.git({"diff", "--cached", "--", "b", "d"});
  const std::string untouched_unstaged = repo.git({"diff", "--", "b", "d"});
  ASSERT_FALSE(untouched_staged.empty());
  const std::string before = rev("HEAD");

  const json reply = run({{"op", "commit"}, {"paths", json::array({"a", "c"})}, {"message", "two of four"},
                          {"push", false}, {"expectHead", head()}, {"expectWorktree", root()}});
  EXPECT_EQ(reply["status"], "done") << reply.dump();
  EXPECT_EQ(reply["message"], "Committed 2 files to main (" + rev("HEAD").substr(0, 8) + ").");
  EXPECT_EQ(rev("HEAD~1"), before);
  EXPECT_EQ(repo.git({"diff", "--name-only", "HEAD~1", "HEAD"}), "a\nc\n");
  EXPECT_EQ(repo.git({"diff", "--cached", "--", "b", "d"}), untouched_staged);
  EXPECT_EQ(repo.git({"diff", "--", "b", "d"}), untouched_unstaged);
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "b\nd\n");
  EXPECT_EQ(repo.git({"diff", "--name-only", "--", "a", "c"}), "");
  // The new commit is shown once its history is loaded: a later snapshot carries it.
  const std::string made = rev("HEAD");
  EXPECT_TRUE(sink->wait_for([&](const auto& events) {
    return std::any_of(events.begin(), events.end(), [&](const auto& e) {
      return e.name == "repo-changed" && e.payload["head"].is_object() &&
             e.payload["head"].value("hash", "") == made;
    });
  }, 20s)) << "no snapshot showed the new commit";
}

TEST_F(RunOpKinds, RemovingTheActiveLinkedWorktreeSwitchesToTheMainOne) {
  testing::TempDir place;
  repo.git({"branch", "side"});
  const fs::path wt = repo::canonical(place.path()) / "linked";
  repo.git({"worktree", "add", "-q", wt.string(), "side"});
  refresh();
  const json switched = ok("set_active_worktree", {{"repoId", id}, {"path", wt.string()}});
  ASSERT_EQ(switched["activeWorktree"], wt.string());
  const std::size_t events_before = sink->events().size();

  const json reply =
      run({{"op", "worktree_remove"}, {"path", wt.string()}, {"deleteBranch", false}});
  EXPECT_EQ(reply["status"], "done") << reply.dump();
  EXPECT_EQ(reply["message"], "Removed the worktree at " + wt.string() + ". The main worktree, " +
                                  root() + ", is active now.");
  EXPECT_EQ(reply["snapshot"]["activeWorktree"], root());
  EXPECT_FALSE(fs::exists(wt));
  for (const auto& entry : reply["snapshot"]["worktrees"]) {
    EXPECT_NE(entry["path"], wt.string()) << "the removed worktree is still listed";
  }
  EXPECT_EQ(ok("get_snapshot", {{"repoId", id}})["activeWorktree"], root());

  const auto events = sink->events();
  EXPECT_TRUE(std::any_of(events.begin() + static_cast<std::ptrdiff_t>(events_before), events.end(),
                          [&](const auto& e) {
                            return e.name == "repo-changed" &&
                                   e.payload.value("repoId", 0u) == id &&
                                   e.payload.value("activeWorktree", "") == root();
                          }))
      << "no repo-changed event showed the main worktree active";
}

}  // namespace
}  // namespace vyn::dispatch

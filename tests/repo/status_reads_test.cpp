/*
 * Exercises the manager's status reads against real temporary repositories, some run through fake
 * git scripts. Each test opens a repository through a manager, requests status or worktree reads,
 * and waits for it to go idle. It then checks the slot's model, the published snapshot, the
 * "repo-changed" and "repo-error" events the sink recorded, and the command log. Several fake
 * scripts block `git status` while a "hold" file exists and add one line to "runs" per call, so a
 * pass can be kept running while more requests arrive or a time limit passes. The last test checks
 * the error payload builder on its own.
 */
#include "core/repo/status_reads.h"

#include <gtest/gtest.h>

#include "core/repo/incoming.h"
#include "core/repo/worktree_reads.h"
#include "tests/repo/manager_fixture.h"
#include "tests/support/fake_git.h"

namespace vyn::repo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempRepo;

// Reads the status from the slot's newest facts, which is the applied model rather than the
// published snapshot, so a result can be checked even when no event went out or publishing failed.
git::status::StatusSummary model_status(const Repo& r) {
  return r.read_slot([](const Slot& slot) { return slot.newest().facts().status; });
}

TEST_F(ManagerFixture, TheOpenReadsTheStatusAndItsFirstResultPublishesOnce) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  repo.write("new.txt", "n\n");
  repo.write("a.txt", "changed\n");
  watch_nothing(*manager);  // only the status reads asked for below publish
  const auto r = open_settled(repo.path());
  const Snapshot s = r->locked_snapshot();
  EXPECT_EQ(s.status.changed, 1u);
  EXPECT_EQ(s.status.untracked, 1u);
  ASSERT_EQ(s.worktrees.size(), 1u);
  ASSERT_TRUE(s.worktrees[0].status.has_value()) << "the active worktree's status is known";
  EXPECT_EQ(s.worktrees[0].status->untracked, 1u);
  EXPECT_EQ(s.total_rows, 2u) << "the uncommitted row and the commit";

  // An unchanged status publishes nothing more; a change goes through the reload step.
  const std::size_t events = sink->named("repo-changed").size();
  // The tree is unchanged since the open's own read, so this pass must leave the event count where
  // it was.
  manager->request_status(r);
  settle();
  EXPECT_EQ(sink->named("repo-changed").size(), events);
  // Deleting the untracked file and restoring a.txt makes the tree clean, so the next read differs
  // and must publish exactly once.
  fs::remove(repo / "new.txt");
  repo.git({"checkout", "-q", "--", "a.txt"});
  manager->request_status(r);
  settle();
  // A clean tree reads as an all-default summary.
  EXPECT_EQ(model_status(*r), git::status::StatusSummary{});
  EXPECT_EQ(r->locked_snapshot().total_rows, 1u) << "a clean tree has no uncommitted row";
  EXPECT_EQ(sink->named("repo-changed").size(), events + 1);
}

// While a status pass is blocked in git, further requests coalesce into a single follow-up pass,
// so "runs" grows by two rather than eleven.
TEST_F(ManagerFixture, TenStatusRequestsDuringAPassGiveOneMorePass) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  TempDir gates;
  testing::FakeGit fake(testing::held_subcommand_script(gates.path(), "status", "runs"));
  auto held = make_manager(git::GitRunner(log).with_login_path(fake.path_value()), sink);
  auto opened = held->open(repo.path().string(), true, true);
  ASSERT_TRUE(opened);
  const std::shared_ptr<Repo> r = *held->get(opened->snapshot.repo_id);
  // Waiting here lets the open's own status read land in `before`, so only the requests below are
  // counted.
  ASSERT_TRUE(held->wait_idle(30s));
  const std::size_t before = testing::lines_in(gates / "runs");

  // With "hold" present, the next `git status` blocks until the file is removed.
  testing::write_file(gates / "hold", "");
  held->request_status(r);
  ASSERT_TRUE(eventually([&] { return testing::lines_in(gates / "runs") == before + 1; }));
  // `status_watch` stays false while a status task is running and turns true once it has ended, as
  // the checks after the wait show.
  EXPECT_FALSE(r->status_watch.get()) << "a status task runs";
  for (int i = 0; i < 10; ++i) held->request_status(r);
  fs::remove(gates / "hold");
  ASSERT_TRUE(held->wait_idle(30s));
  EXPECT_EQ(testing::lines_in(gates / "runs"), before + 2);
  EXPECT_TRUE(r->status_watch.get());

  // Once the previous task has ended, a single request starts a fresh pass: before + 3.
  held->request_status(r);  // after the task ended: a new one
  ASSERT_TRUE(held->wait_idle(30s));
  EXPECT_EQ(testing::lines_in(gates / "runs"), before + 3);
}

TEST_F(ManagerFixture, AStatusPastItsLimitLogsItsOwnRecordAndIsReportedOnce) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  TempDir gates;
  testing::FakeGit fake(testing::held_subcommand_script(gates.path(), "status", "runs"));
  auto held = make_manager(git::GitRunner(log).with_login_path(fake.path_value()), sink);
  auto opened = held->open(repo.path().string(), true, true);
  ASSERT_TRUE(opened);
  const std::shared_ptr<Repo> r = *held->get(opened->snapshot.repo_id);
  ASSERT_TRUE(held->wait_idle(30s));
  // Short only for the reads that hang: a loaded machine may take that long for a good one.
  const ManagerLimits shortened{.read = 300ms};
  // The shortened read limit applies to the reads requested after this call.
  held->set_limits(shortened);
  const std::string expected =
      "Could not read the working tree, so uncommitted changes are not shown: git status took "
      "longer than 300 ms";
  const auto errors = [&] { return sink->named("repo-error"); };

  // The held status outlasts the 300 ms limit, so the read times out and reports a failure.
  testing::write_file(gates / "hold", "");
  held->request_status(r);
  ASSERT_TRUE(held->wait_idle(30s));
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_EQ(errors()[0].payload["repoId"], r->id);
  EXPECT_EQ(errors()[0].payload["error"]["code"], "git_failed");
  EXPECT_EQ(errors()[0].payload["error"]["message"], expected);
  EXPECT_EQ(errors()[0].payload["error"]["detail"], nullptr);
  // The timeout leaves exactly one log record of its own. It carries the status arguments, exit
  // code -1 and a duration of at least the limit.
  std::vector<git::CommandRecord> timed_out;
  for (const auto& record : log->query({})) {
    if (record.err == "timed out") timed_out.push_back(record);
  }
  ASSERT_EQ(timed_out.size(), 1u);
  EXPECT_EQ(timed_out[0].args, git::status::status_args());
  EXPECT_EQ(timed_out[0].exit_code, -1);
  EXPECT_EQ(timed_out[0].kind, git::CommandKind::read);
  EXPECT_EQ(timed_out[0].repo_id, r->id);
  EXPECT_EQ(timed_out[0].cwd, repo.path().string());
  EXPECT_GE(timed_out[0].duration_ms, 300u);

  // The status is still held, so this read also fails. The earlier failure is still marked, so no
  // second event goes out.
  held->request_status(r);
  ASSERT_TRUE(held->wait_idle(30s));
  EXPECT_EQ(errors().size(), 1u) << "a repeated failure is not reported again";

  fs::remove(gates / "hold");
  // With the gate removed and default limits in place, this read succeeds and clears
  // `status_failed`. That lets the next timeout be reported again.
  held->set_limits({});
  held->request_status(r);
  ASSERT_TRUE(held->wait_idle(30s));
  EXPECT_FALSE(r->status_failed.load());
  held->set_limits(shortened);
  testing::write_file(gates / "hold", "");
  held->request_status(r);
  ASSERT_TRUE(held->wait_idle(30s));
  EXPECT_EQ(errors().size(), 2u) << "a success in between makes the next failure count";
  fs::remove(gates / "hold");
}

TEST_F(ManagerFixture, AStatusFailureIsHeldUntilTheRepositoryIsAdopted) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  // The script exits 128 with a fixed message on stderr for any call that has a `status` argument,
  // and passes every other call to the real git.
  testing::FakeGit fake(
      "for a in \"$@\"; do if [ \"$a\" = status ]; then echo 'fatal: index broke' >&2; exit 128;"
      " fi; done\nexec /usr/bin/git \"$@\"");
  auto broken = make_manager(git::GitRunner(log).with_login_path(fake.path_value()), sink);
  // With the second argument false, the failed status produces no "repo-error" even after the
  // manager goes idle. The error appears once the same path is opened with that argument true.
  ASSERT_TRUE(broken->open(repo.path().string(), false, false));
  ASSERT_TRUE(broken->wait_idle(30s));
  EXPECT_TRUE(sink->named("repo-error").empty());
  ASSERT_TRUE(broken->open(repo.path().string(), true, false));
  const auto errors = sink->named("repo-error");
  ASSERT_EQ(errors.size(), 1u);
  // rfind with position 0 equals 0 only when the message starts with the prefix, so this checks
  // the prefix without depending on the rest of the text.
  EXPECT_EQ(errors[0].payload["error"]["message"].get<std::string>().rfind(
                "Could not read the working tree, so uncommitted changes are not shown: ", 0),
            0u);
  EXPECT_EQ(errors[0].payload["error"]["detail"], "fatal: index broke\n");
}

TEST_F(ManagerFixture, AStatusResultDuringAnOperationIsParkedNotApplied) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  const auto r = open_settled(repo.path());
  // Putting an operation in the slot makes the next status result get parked instead of applied.
  r->write_slot([](Slot& slot) { slot.op = OpInfo{3, "Commit", 0, 0}; });
  repo.write("new.txt", "n\n");
  manager->request_status(r);
  settle();
  EXPECT_EQ(model_status(*r).untracked, 0u) << "the model waits for the operation";
  const auto parked = r->read_slot([](const Slot& slot) { return slot.parked_status; });
  ASSERT_TRUE(parked.has_value());
  // The parked result is tagged with the pass that produced it, which is the current
  // `status_epoch`.
  EXPECT_EQ(parked->pass, r->status_epoch.load());
  EXPECT_EQ(parked->tree.status.untracked, 1u);

  // Once the operation has gone, the next request applies the status.
  r->write_slot([](Slot& slot) { slot.op.reset(); });
  manager->request_status(r);
  settle();
  EXPECT_EQ(model_status(*r).untracked, 1u);
}

TEST_F(ManagerFixture, TheIncomingNameShowsInTheBannerUntilTheMergeEndsOutside) {
  TempRepo repo;
  testing::merge_with_conflicts(repo, {"a.txt"});
  const auto r = open_settled(repo.path());
  auto banner = r->locked_snapshot().in_progress;
  ASSERT_TRUE(banner.has_value());
  EXPECT_EQ(banner->kind, git::progress::InProgressKind::merge);
  EXPECT_EQ(banner->incoming, "other") << "by the branch that points at it";

  // Stores the merged-in commit's hash together with the given name. The next status read then
  // shows that name in the banner instead of the branch name.
  ASSERT_TRUE(remember_incoming(*r, r->runner, repo.path(), "the feature work"));
  ASSERT_TRUE(r->incoming.has_value());
  EXPECT_EQ(r->incoming->hash, testing::trim(repo.git({"rev-parse", "other"})));
  manager->request_status(r);
  settle();
  EXPECT_EQ(r->locked_snapshot().in_progress->incoming, "the feature work");

  // Aborting outside the app ends the merge. The next read then clears the banner and forgets the
  // stored name.
  repo.git({"merge", "--abort"});
  manager->request_status(r);
  settle();
  EXPECT_FALSE(r->locked_snapshot().in_progress.has_value());
  EXPECT_FALSE(r->incoming.has_value()) << "forgotten once nothing is in progress";

  // Nothing in progress: the name stays as it was.
  r->incoming = git::progress::IncomingName{"abc", "kept"};
  // With nothing in progress, the call still returns true but leaves an existing name untouched.
  ASSERT_TRUE(remember_incoming(*r, r->runner, repo.path(), "ignored"));
  EXPECT_EQ(r->incoming->name, "kept");
}

// Fails every snapshot while `failing` is set, as a sink out of memory would.
class FailingSink : public testing::RecordingSink {
 public:
  // Set from the test thread while manager threads emit, hence atomic.
  std::atomic<bool> failing{false};
  void emit(std::string_view name, nlohmann::json payload) override {
    // Only "repo-changed" throws, so error events and other events still reach the recorder.
    if (failing.load() && name == "repo-changed") throw std::runtime_error("sink broke");
    RecordingSink::emit(name, std::move(payload));
  }
};

TEST_F(ManagerFixture, AReadWhoseSnapshotCannotGoOutLeavesLaterReadsWorking) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  TempDir elsewhere;
  const fs::path linked = elsewhere / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  auto failing = std::make_shared<FailingSink>();
  auto fragile = make_manager(git::GitRunner(log), failing);
  auto opened = fragile->open(repo.path().string(), true, true);
  ASSERT_TRUE(opened);
  const std::shared_ptr<Repo> r = *fragile->get(opened->snapshot.repo_id);
  // Waits until `load_id` is empty, which marks the end of the initial load, before the reads
  // below are counted.
  ASSERT_TRUE(r->load_id.wait_until([](const auto& v) { return !v.has_value(); },
                                    std::chrono::steady_clock::now() + 20s, {}));
  ASSERT_TRUE(fragile->wait_idle(30s));
  auto linked_untracked = [&] {
    const auto entry = entry_at(r->locked_snapshot(), linked);
    return entry && entry->status ? entry->status->untracked : 0u;
  };

  // Each read changes what it finds, so that each publishes, and the first one's snapshot fails.
  auto add_file_and_read = [&](const std::string& name) {
    repo.write(name, "n\n");
    testing::write_file(linked / name, "n\n");
    fragile->request_status(r);
    fragile->request_worktree_read(r, linked.string(), kFullRead);
    return fragile->wait_idle(30s);
  };
  // The model is still updated even though publishing this round's snapshot throws, as the checks
  // below show.
  failing->failing = true;
  ASSERT_TRUE(add_file_and_read("new1.txt"));
  ASSERT_EQ(model_status(*r).untracked, 1u);
  ASSERT_EQ(linked_untracked(), 1u);

  failing->failing = false;
  ASSERT_TRUE(add_file_and_read("new2.txt"));
  EXPECT_EQ(model_status(*r).untracked, 2u) << "the active worktree is read again";
  EXPECT_EQ(linked_untracked(), 2u) << "the linked worktree is read again";
  // Even after the failed publish, the status task still ends and sets `status_watch`.
  EXPECT_TRUE(r->status_watch.get()) << "operations waiting for a status read see it end";
}

TEST(StatusUnavailable, PrefixesTheMessageAndKeepsCodeAndDetail) {
  // The payload keeps the repo id, the error code and the detail, and prefixes the message with
  // the fixed working-tree sentence.
  const auto payload = status_unavailable(
      4, CoreError::make(ErrorCode::git_failed, "git failed", std::string("fatal: x")));
  EXPECT_EQ(payload["repoId"], 4);
  EXPECT_EQ(payload["error"]["code"], "git_failed");
  EXPECT_EQ(payload["error"]["detail"], "fatal: x");
  EXPECT_EQ(payload["error"]["message"],
            "Could not read the working tree, so uncommitted changes are not shown: git failed");
}

}  // namespace
}  // namespace vyn::repo

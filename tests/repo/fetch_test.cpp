// The background fetch on real repositories with local bare remotes: what it records, its
// time limits, how it gives way to an operation, and that it recovers when its task fails.
#include "core/repo/fetch.h"

#include <gtest/gtest.h>

#include <future>

#include "core/repo/errors.h"
#include "core/repo/fetch_outcome.h"
#include "tests/repo/manager_fixture.h"
#include "tests/support/fake_git.h"

namespace vyn::repo {
namespace {

namespace fs = std::filesystem;
using testing::FakeGit;
using testing::TempDir;
using testing::TempRepo;

FetchState fetch_state(const Repo& r) {
  return r.read_slot([](const Slot& slot) { return slot.fetch; });
}

// A repository whose "origin" is a local bare repository holding main and a branch "feature"
// that the repository has not fetched yet.
struct WithRemote {
  TempRepo repo;
  TempRepo bare{true};

  WithRemote() {
    repo.commit("a.txt", "a\n");
    repo.git({"remote", "add", "origin", bare.path().string()});
    repo.git({"push", "-q", "origin", "main"});
    bare.git({"branch", "feature", "main"});
  }
};

// A git that, for a fetch, writes "started" into `gates` and stays silent while "hold" exists
// there (for ever when `hold_always`); every other command is the real git.
std::string slow_fetch_script(const fs::path& gates) {
  const std::string dir = gates.string();
  return "for a in \"$@\"; do if [ \"$a\" = fetch ]; then\n"
         "  echo x >> '" + dir + "/started'\n"
         "  while [ -e '" + dir + "/hold' ]; do sleep 0.02; done\n"
         "  break\n"
         "fi; done\n"
         "exec /usr/bin/git \"$@\"";
}

std::size_t fetch_runs(const git::CommandLog& log) {
  std::size_t n = 0;
  for (const auto& record : log.query({})) {
    for (const auto& arg : record.args) {
      if (arg == "fetch") {
        ++n;
        break;
      }
    }
  }
  return n;
}

TEST_F(ManagerFixture, AUserFetchBringsTheRemoteBranchesAndRecordsSuccess) {
  WithRemote fixture;
  const auto r = open_settled(fixture.repo.path());
  const std::int64_t before = fetch::unix_ms();
  fetch_entry_task(manager, r->id, /*scheduled=*/false);
  settle();

  const FetchState state = fetch_state(*r);
  EXPECT_FALSE(state.running);
  EXPECT_EQ(state.last_error, std::nullopt);
  EXPECT_EQ(state.last_error_detail, std::nullopt);
  ASSERT_TRUE(state.last_at_ms.has_value());
  EXPECT_GE(*state.last_at_ms, before);
  EXPECT_FALSE(r->fetch_deferred.load());
  const Snapshot s = r->locked_snapshot();
  EXPECT_NE(std::find(s.remote_branches.begin(), s.remote_branches.end(), "origin/feature"),
            s.remote_branches.end())
      << "the refresh after the fetch shows the new remote branch";

  // The front end saw the run start and end.
  bool saw_running = false;
  for (const auto& e : sink->named("repo-changed")) {
    if (e.payload["fetch"]["running"] == true) saw_running = true;
  }
  EXPECT_TRUE(saw_running);
  const auto last = sink->named("repo-changed").back().payload["fetch"];
  EXPECT_EQ(last["running"], false);
  EXPECT_EQ(last["lastError"], nullptr);
}

TEST_F(ManagerFixture, ACloseWaitsForTheRefreshThatEndsAUserFetch) {
  WithRemote fixture;
  TempDir gates;
  // The stash list is read only by the refreshes: holding it holds the fetch's closing refresh.
  FakeGit fake(testing::held_subcommand_script(gates.path(), "stash", "stashes"));
  auto held = make_manager(git::GitRunner(log).with_login_path(fake.path_value()), sink);
  watch_nothing(*held);  // no refresh of the watchers' own
  auto opened = held->open(fixture.repo.path().string(), true, true);
  ASSERT_TRUE(opened);
  const std::uint32_t id = opened->snapshot.repo_id;
  ASSERT_TRUE(held->wait_idle(30s));
  const std::size_t stash_reads = testing::lines_in(gates / "stashes");

  testing::write_file(gates / "hold", "");
  auto fetching = std::async(std::launch::async, [&] { fetch_entry_task(held, id, false); });
  // Whatever fails below, the held git goes on before the waits for the tasks.
  testing::RemovedAtExit unhold(gates / "hold");
  ASSERT_TRUE(eventually([&] { return testing::lines_in(gates / "stashes") > stash_reads; }))
      << "the fetch's refresh never started";
  const Repo& r = **held->get(id);
  ASSERT_TRUE(r.read_slot([](const Slot& slot) {
    return !slot.fetch.running && slot.fetch.last_at_ms.has_value();
  })) << "the fetch's result is published before its refresh";

  auto closing = std::async(std::launch::async, [&] { return held->close(id); });
  const bool waited = closing.wait_for(300ms) == std::future_status::timeout;
  fs::remove(gates / "hold");
  const auto closed = closing.get();
  EXPECT_TRUE(waited) << "the close did not wait for the refresh";
  EXPECT_TRUE(closed) << closed.error().message;
  fetching.get();
  EXPECT_FALSE(held->get(id));
}

TEST_F(ManagerFixture, AMissingRemoteGivesGitsFirstFatalLine) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  TempDir gone;
  const std::string missing = (gone / "no-such-remote").string();
  repo.git({"remote", "add", "origin", missing});
  const auto r = open_settled(repo.path());
  fetch_entry_task(manager, r->id, false);
  settle();
  const FetchState state = fetch_state(*r);
  EXPECT_EQ(state.last_error,
            "fatal: '" + missing + "' does not appear to be a git repository");
  ASSERT_TRUE(state.last_error_detail.has_value());
  EXPECT_NE(state.last_error_detail->find("Could not read from remote repository."),
            std::string::npos);
  EXPECT_TRUE(state.last_at_ms.has_value());
  EXPECT_FALSE(state.running);
}

TEST_F(ManagerFixture, ARepositoryWithoutRemotesIsNotFetched) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  const auto r = open_settled(repo.path());
  const std::size_t events = sink->events().size();
  fetch_entry_task(manager, r->id, false);
  fetch_entry_task(manager, r->id, true);
  settle();
  EXPECT_EQ(fetch_state(*r), FetchState{});
  EXPECT_EQ(sink->events().size(), events);
  EXPECT_FALSE(r->fetch_deferred.load());
  EXPECT_EQ(fetch_runs(*log), 0u);
}

TEST_F(ManagerFixture, SilentFetchesAreCutWithTheirTimeOutTexts) {
  WithRemote fixture;
  TempDir gates;
  testing::write_file(gates / "hold", "");
  FakeGit git(slow_fetch_script(gates.path()));
  auto slow = make_manager(git::GitRunner(log).with_login_path(git.path_value()), sink);
  ManagerLimits limits;
  limits.fetch_idle = 400ms;
  slow->set_limits(limits);
  auto opened = slow->open(fixture.repo.path().string(), true, true);
  ASSERT_TRUE(opened);
  auto r = *slow->get(opened->snapshot.repo_id);

  struct Case {
    bool scheduled;
    std::string error;
  };
  for (const Case& c : {Case{false, "Fetch timed out: no output from git for 400 ms"},
                        Case{true, "Fetch timed out: still running after 400 ms"}}) {
    SCOPED_TRACE(c.error);
    fetch_entry_task(slow, r->id, c.scheduled);
    const FetchState state = fetch_state(*r);
    EXPECT_EQ(state.last_error, c.error);
    EXPECT_EQ(state.last_error_detail, std::nullopt) << "git printed nothing";
    EXPECT_FALSE(state.running);
  }
  EXPECT_TRUE(slow->wait_idle(30s));
  EXPECT_TRUE(slow->close(r->id));
}

TEST_F(ManagerFixture, AnOperationCancelsAScheduledFetchAndAUserFetchQueuesBehindIt) {
  WithRemote fixture;
  TempDir gates;
  testing::write_file(gates / "hold", "");
  FakeGit git(slow_fetch_script(gates.path()));
  auto slow = make_manager(git::GitRunner(log).with_login_path(git.path_value()), sink);
  auto opened = slow->open(fixture.repo.path().string(), true, true);
  ASSERT_TRUE(opened);
  auto r = *slow->get(opened->snapshot.repo_id);
  ASSERT_TRUE(slow->wait_idle(30s));

  slow->spawn_background([slow, id = r->id] { fetch_entry_task(slow, id, true); });
  ASSERT_TRUE(wait_for_file(gates / "started"));
  EXPECT_TRUE(fetch_state(*r).running);

  // What an operation does before it runs: queue, then stop the scheduled fetch.
  r->waiting_ops.fetch_add(1);
  auto queue = r->op_queue.lock_guard({});
  r->waiting_ops.fetch_sub(1);
  const auto cut_at = std::chrono::steady_clock::now();
  cancel_fetch_and_wait(*r);
  EXPECT_LT(std::chrono::steady_clock::now() - cut_at, 5s);
  EXPECT_EQ(fetch_state(*r), FetchState{}) << "a cancelled fetch records nothing";

  // While the operation holds the queue, a scheduled fetch steps aside at once...
  const std::size_t runs = fetch_runs(*log);
  fetch_entry_task(slow, r->id, true);
  EXPECT_EQ(fetch_runs(*log), runs);

  // ... and a user fetch waits its turn.
  fs::remove(gates / "hold");
  slow->spawn_background([slow, id = r->id] { fetch_entry_task(slow, id, false); });
  ASSERT_TRUE(eventually([&] { return r->waiting_ops.load() == 1; }));
  EXPECT_TRUE(r->fetch_deferred.load());
  auto refused = slow->close(r->id);
  ASSERT_FALSE(refused);
  // This stand-in operation shows no record in the slot, so the queued fetch is named.
  EXPECT_EQ(refused.error(), busy_with_fetch());
  EXPECT_EQ(fetch_runs(*log), runs);

  queue->release();
  ASSERT_TRUE(slow->wait_idle(30s));
  const FetchState state = fetch_state(*r);
  EXPECT_TRUE(state.last_at_ms.has_value());
  EXPECT_EQ(state.last_error, std::nullopt);
  EXPECT_EQ(r->waiting_ops.load(), 0u);
  EXPECT_FALSE(r->fetch_deferred.load());
  EXPECT_TRUE(slow->close(r->id));
}

TEST_F(ManagerFixture, AFetchWhoseTaskFailsLeavesNothingStuck) {
  WithRemote fixture;
  const auto r = open_settled(fixture.repo.path());
  int failures = 1;
  std::mutex mutex;
  manager->set_fetch_probe([&] {
    std::lock_guard lock(mutex);
    if (failures-- > 0) throw std::runtime_error("the fetch task failed");
  });

  // A scheduled fetch whose task fails: the running flag does not outlive it.
  fetch_entry_task(manager, r->id, true);
  EXPECT_FALSE(fetch_state(*r).running);
  EXPECT_EQ(fetch_state(*r).last_at_ms, std::nullopt);

  // So the user's fetch runs, ends, and frees the repository for a close.
  fetch_entry_task(manager, r->id, false);
  settle();
  EXPECT_TRUE(fetch_state(*r).last_at_ms.has_value());

  // A user fetch whose task fails every time still ends and frees the queue.
  {
    std::lock_guard lock(mutex);
    failures = 1000;
  }
  const FetchState before = fetch_state(*r);
  fetch_entry_task(manager, r->id, false);
  settle();
  EXPECT_EQ(fetch_state(*r), before);
  EXPECT_FALSE(r->fetch_deferred.load());
  EXPECT_EQ(r->waiting_ops.load(), 0u);
  manager->set_fetch_probe(nullptr);
  EXPECT_TRUE(manager->close(r->id));
}

TEST_F(ManagerFixture, TwoFetchRequestsInARowRunOneFetch) {
  WithRemote fixture;
  TempDir gates;
  testing::write_file(gates / "hold", "");
  FakeGit git(slow_fetch_script(gates.path()));
  auto slow = make_manager(git::GitRunner(log).with_login_path(git.path_value()), sink);
  auto opened = slow->open(fixture.repo.path().string(), true, true);
  ASSERT_TRUE(opened);
  auto r = *slow->get(opened->snapshot.repo_id);
  ASSERT_TRUE(slow->wait_idle(30s));

  slow->spawn_background([slow, id = r->id] { fetch_entry_task(slow, id, false); });
  ASSERT_TRUE(wait_for_file(gates / "started"));
  fetch_entry_task(slow, r->id, false);  // dropped: the running one serves it
  auto refused = slow->close(r->id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), busy_with_fetch());
  fs::remove(gates / "hold");
  ASSERT_TRUE(slow->wait_idle(30s));
  EXPECT_EQ(testing::read_file(gates / "started"), "x\n");
  EXPECT_TRUE(slow->close(r->id));
}

}  // namespace
}  // namespace vyn::repo

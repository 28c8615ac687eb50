// The fetch schedule: the due rule under an injected clock, the schedule task over real
// repositories, the old-git rule and the worktree re-reads of a focus gain.
#include "core/repo/fetch_schedule.h"

#include <gtest/gtest.h>

#include "core/repo/fetch.h"
#include "tests/repo/manager_fixture.h"

namespace vyn::repo {
namespace {

namespace fs = std::filesystem;
using fetch::Clock;
using fetch::Due;
using fetch::due_check;
using testing::TempDir;
using testing::TempRepo;

// A 10-second fetch interval shared by several table cases.
constexpr auto kTen = std::chrono::seconds(10);

// Times are offsets after t0. due_check may rewrite last in place, and last_after is its expected
// value. Read from the cases, a due fetch sets last to now and next to now plus the interval. An
// unfocused window gets no next at or past 600 s after the focus change: 590 is due, but a next of
// 600 or 1000 is dropped.
TEST(DueCheck, Table) {
  const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
  struct Case {
    const char* name;
    std::chrono::seconds interval;
    std::chrono::seconds last;     // after t0
    std::chrono::seconds now;      // after t0
    bool focused;
    std::chrono::seconds focus;    // focus changed, after t0
    bool due;
    std::optional<std::chrono::seconds> next;  // after t0
    std::chrono::seconds last_after;
  };
  using std::chrono::seconds;
  const std::vector<Case> cases = {
      {"off", seconds(0), seconds(0), seconds(100), true, seconds(0), false, std::nullopt,
       seconds(0)},
      {"opened at T: not due at T", kTen, seconds(0), seconds(0), true, seconds(0), false,
       seconds(10), seconds(0)},
      {"due one interval after", kTen, seconds(0), seconds(10), true, seconds(0), true,
       seconds(20), seconds(10)},
      {"long past: due now, next from now", kTen, seconds(0), seconds(95), true, seconds(0),
       true, seconds(105), seconds(95)},
      {"unfocused, due before the grace ends", seconds(500), seconds(0), seconds(500), false,
       seconds(0), true, std::nullopt, seconds(500)},
      {"unfocused, next still inside the grace", kTen, seconds(0), seconds(5), false, seconds(0),
       false, seconds(10), seconds(0)},
      {"unfocused, due only past the grace", seconds(650), seconds(0), seconds(100), false,
       seconds(0), false, std::nullopt, seconds(0)},
      {"unfocused, grace over", kTen, seconds(0), seconds(600), false, seconds(0), false,
       std::nullopt, seconds(0)},
      {"unfocused, next lands on the limit", kTen, seconds(580), seconds(590), false, seconds(0),
       true, std::nullopt, seconds(590)},
      {"focused again after long: due at once", kTen, seconds(0), seconds(4000), true,
       seconds(3990), true, seconds(4010), seconds(4000)},
  };
  // last is a fresh copy in each case, because due_check can move it forward.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clock::time_point last = t0 + c.last;
    const Due got = due_check(t0 + c.now, c.interval, t0 + c.focus, c.focused, last);
    EXPECT_EQ(got.due, c.due);
    if (c.next) {
      EXPECT_EQ(got.next, std::optional(t0 + *c.next));
    } else {
      EXPECT_EQ(got.next, std::nullopt);
    }
    EXPECT_EQ(last, t0 + c.last_after);
  }
}

// sleep_or_wake returns true once the deadline passes or a wake-up arrives, and false when stop is
// requested. The notify made before the second call is picked up by a wait with no deadline, which
// the 5 s bound checks.
TEST(SleepOrWake, EndsAtTheInstantOrTheWakeUp) {
  rt::Notify wake;
  const auto start = Clock::now();
  EXPECT_TRUE(fetch::sleep_or_wake(wake, start + 50ms, {}));
  EXPECT_GE(Clock::now() - start, 50ms);
  wake.notify();
  const auto again = Clock::now();
  EXPECT_TRUE(fetch::sleep_or_wake(wake, std::nullopt, {}));
  EXPECT_LT(Clock::now() - again, 5s);
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(fetch::sleep_or_wake(wake, std::nullopt, stopped.get_token()));
}

// Counts the logged commands that carry --no-auto-maintenance. The tests here treat that as the
// mark of a scheduled fetch.
std::size_t scheduled_fetches(const git::CommandLog& log) {
  std::size_t n = 0;
  for (const auto& record : log.query({})) {
    if (std::find(record.args.begin(), record.args.end(), "--no-auto-maintenance") !=
        record.args.end()) {
      ++n;
    }
  }
  return n;
}

// A working repository whose main branch was pushed to a bare origin, so a fetch has a real
// remote.
struct RemoteRepo {
  TempRepo repo;
  TempRepo bare{true};
  RemoteRepo() {
    repo.commit("a.txt", "a\n");
    repo.git({"remote", "add", "origin", bare.path().string()});
    repo.git({"push", "-q", "origin", "main"});
  }
};

// The fixture's interval starts off, so nothing is fetched while opening. After turning it off
// again, the count taken once the work settles must not grow over a further 1.5 s.
TEST_F(ManagerFixture, TheScheduleFetchesOnceTheIntervalHasPassed) {
  RemoteRepo fixture;
  const auto r = open_settled(fixture.repo.path());
  EXPECT_EQ(scheduled_fetches(*log), 0u) << "the interval is off";
  manager->set_fetch_interval(1);
  ASSERT_TRUE(eventually([&] { return scheduled_fetches(*log) >= 1; }, 15s));
  ASSERT_TRUE(eventually([&] {
    return r->read_slot([](const Slot& slot) { return slot.fetch.last_at_ms.has_value(); });
  }));
  manager->set_fetch_interval(0);
  settle();
  const std::size_t runs = scheduled_fetches(*log);
  std::this_thread::sleep_for(1500ms);
  settle();
  EXPECT_EQ(scheduled_fetches(*log), runs) << "turned off, nothing more falls due";
}

// A manager made to see git 2.28.9 skips the scheduled fetch entirely, leaving FetchState at its
// default. The same task run as the user's fetch still records a fetch time.
TEST_F(ManagerFixture, AGitOlderThan229GetsNoScheduledFetch) {
  RemoteRepo fixture;
  auto old = make_manager(git::GitRunner(log).with_git_version(git::GitVersion{2, 28, 9}), sink);
  auto opened = old->open(fixture.repo.path().string(), true, true);
  ASSERT_TRUE(opened);
  const std::uint32_t id = opened->snapshot.repo_id;
  ASSERT_TRUE(old->wait_idle(30s));

  fetch_entry_task(old, id, /*scheduled=*/true);
  EXPECT_EQ(scheduled_fetches(*log), 0u);
  auto r = *old->get(id);
  EXPECT_EQ(r->read_slot([](const Slot& slot) { return slot.fetch; }), FetchState{});

  fetch_entry_task(old, id, /*scheduled=*/false);
  EXPECT_TRUE(r->read_slot([](const Slot& slot) { return slot.fetch.last_at_ms.has_value(); }))
      << "the user's fetch still runs";
  ASSERT_TRUE(old->wait_idle(30s));
  EXPECT_TRUE(old->close(id));
}

// Status runs in `folder`: a full worktree read of a worktree that is not the active one.
std::size_t status_runs_in(const git::CommandLog& log, const fs::path& folder) {
  const std::string where = fs::canonical(folder).string();
  std::size_t n = 0;
  for (const auto& record : log.query({})) {
    if (!record.args.empty() && record.args[0] == "status" && record.cwd == where) ++n;
  }
  return n;
}

// Two repositories each have one linked worktree, and focus re-reads are limited to one per 1500
// ms. Losing focus reads nothing. A gain runs status once in each linked worktree. A second gain
// is checked only while still inside the period, so a slow run does not make the check wrong.
// After 1600 ms, a gain reads each one again.
TEST_F(ManagerFixture, AFocusGainRereadsEveryRepositorysWorktreesAtMostOncePerPeriod) {
  watch_nothing(*manager);  // only the focus asks for reads here
  ManagerLimits limits;
  limits.focus_reread = 1500ms;
  manager->set_limits(limits);

  TempDir place;
  std::vector<std::unique_ptr<TempRepo>> repos;
  std::vector<fs::path> linked;
  for (int i = 0; i < 2; ++i) {
    repos.push_back(std::make_unique<TempRepo>());
    repos.back()->commit("a.txt", "a\n");
    linked.push_back(place / ("linked" + std::to_string(i)));
    repos.back()->git({"worktree", "add", "-q", "-b", "side", linked.back().string()});
    open_settled(repos.back()->path());
  }
  auto runs = [&] {
    std::vector<std::size_t> n;
    for (const auto& path : linked) n.push_back(status_runs_in(*log, path));
    return n;
  };
  const auto start = runs();

  manager->set_window_focused(false);
  settle();
  EXPECT_EQ(runs(), start) << "a focus loss reads nothing";

  const auto gained = Clock::now();
  manager->set_window_focused(true);
  settle();
  const auto first = runs();
  for (std::size_t i = 0; i < linked.size(); ++i) EXPECT_EQ(first[i], start[i] + 1);

  manager->set_window_focused(true);
  settle();
  if (Clock::now() - gained < 1500ms) {
    EXPECT_EQ(runs(), first) << "a second gain within the period reads nothing";
  }

  std::this_thread::sleep_for(1600ms);
  manager->set_window_focused(true);
  settle();
  const auto later = runs();
  for (std::size_t i = 0; i < linked.size(); ++i) EXPECT_EQ(later[i], first[i] + 1);
}

}  // namespace
}  // namespace vyn::repo

#include "core/repo/refresh.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

#include "core/repo/reload.h"
#include "tests/repo/manager_fixture.h"
#include "tests/support/fake_git.h"

namespace vyn::repo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempRepo;

std::uint64_t generation_of(const Repo& r) {
  return r.read_slot([](const Slot& slot) { return slot.state.generation(); });
}

TEST_F(ManagerFixture, AnUnchangedRefreshKeepsTheGenerationReadsNoHistoryAndPublishesNothing) {
  TempRepo repo;
  add_history(repo, 40);
  const auto r = open_settled(repo.path());
  const std::uint64_t generation = generation_of(*r);
  const std::size_t logs = runs_of("log");
  const std::size_t events = sink->named("repo-changed").size();
  const std::uint64_t seq = r->locked_snapshot().seq;

  auto refreshed = refresh(manager, r, true);
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  settle();
  EXPECT_EQ(refreshed->generation, generation);
  EXPECT_EQ(refreshed->seq, seq) << "the reply is the current snapshot";
  EXPECT_EQ(generation_of(*r), generation);
  EXPECT_EQ(runs_of("log"), logs) << "no history read";
  EXPECT_EQ(sink->named("repo-changed").size(), events);
}

TEST_F(ManagerFixture, ABranchAtALoadedCommitIsAbsorbedInPlaceWithANewGeneration) {
  TempRepo repo;
  add_history(repo, 40);
  const auto r = open_settled(repo.path());
  const std::uint64_t generation = generation_of(*r);
  const std::size_t logs = runs_of("log");
  repo.git({"branch", "topic", "main~3"});

  auto refreshed = refresh(manager, r, true);
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->generation, generation + 1) << "labels moved: held rows are stale";
  EXPECT_EQ(refreshed->branches, (std::vector<std::string>{"main", "topic"}));
  EXPECT_FALSE(refreshed->loading);
  EXPECT_EQ(runs_of("log"), logs);
  EXPECT_EQ(sink->named("repo-changed").back().payload["seq"], refreshed->seq);
}

// A git whose history reads wait while the file "hold" exists in `gates`, touching "started"
// first.
std::string held_log_script(const fs::path& gates) {
  const std::string dir = gates.string();
  return "for a in \"$@\"; do if [ \"$a\" = log ]; then\n"
         "  if [ -e '" + dir + "/hold' ]; then\n"
         "    touch '" + dir + "/started'\n"
         "    while [ -e '" + dir + "/hold' ]; do sleep 0.02; done\n"
         "  fi\n"
         "  break\n"
         "fi; done\n"
         "exec /usr/bin/git \"$@\"";
}

TEST_F(ManagerFixture, ACommitFromOutsideReloadsBehindTheCurrentRowsAndComesOutOnTop) {
  TempRepo repo;
  add_history(repo, 3000);
  TempDir gates;
  testing::FakeGit fake(held_log_script(gates.path()));
  auto held = make_manager(git::GitRunner(log).with_login_path(fake.path_value()), sink);
  watch_nothing(*held);  // only the refresh below reloads
  auto opened = held->open(repo.path().string(), true, true);
  ASSERT_TRUE(opened);
  const std::uint32_t id = opened->snapshot.repo_id;
  const std::shared_ptr<Repo> r = *held->get(id);
  ASSERT_TRUE(r->load_id.wait_until([](const auto& v) { return !v.has_value(); },
                                    std::chrono::steady_clock::now() + 20s, {}));
  ASSERT_TRUE(held->wait_idle(30s));
  const std::uint64_t before = generation_of(*r);
  const std::string old_head = repo.head();

  const std::string fresh = repo.commit("new.txt", "new\n", "from a terminal");
  testing::write_file(gates / "hold", "");
  auto refreshed = refresh(held, r, true);
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  EXPECT_TRUE(refreshed->loading);
  EXPECT_EQ(refreshed->generation, before) << "the current rows stay until the new model is up";
  ASSERT_TRUE(wait_for_file(gates / "started"));

  // While the new model loads, the rows of the current generation are served as they were.
  EXPECT_TRUE(r->read_slot([](const Slot& slot) { return slot.pending.has_value(); }));
  auto page = held->rows(id, before, 0, 1000);
  ASSERT_TRUE(page) << page.error().message;
  ASSERT_EQ(page->rows.size(), 1000u);
  EXPECT_EQ(page->rows[0].hash, old_head);

  fs::remove(gates / "hold");
  ASSERT_TRUE(r->load_id.wait_until([](const auto& v) { return !v.has_value(); },
                                    std::chrono::steady_clock::now() + 20s, {}));
  EXPECT_EQ(generation_of(*r), before + 1) << "promoted once it had as many rows";
  EXPECT_FALSE(r->read_slot([](const Slot& slot) { return slot.pending.has_value(); }));
  auto top = held->rows(id, before + 1, 0, 2);
  ASSERT_TRUE(top);
  ASSERT_EQ(top->rows.size(), 2u);
  EXPECT_EQ(top->rows[0].hash, fresh);
  EXPECT_EQ(top->rows[1].hash, old_head);
  EXPECT_EQ(r->read_slot([](const Slot& slot) { return slot.state.row_count(); }), 3001u);
  EXPECT_EQ(held->rows(id, before, 0, 1).error().code, ErrorCode::stale_generation);
  ASSERT_TRUE(held->wait_idle(30s));
  EXPECT_EQ(sink->named("repo-changed").back().payload["generation"], before + 1);
}

TEST_F(ManagerFixture, AReloadToAShorterHistoryKeepsTheOldRowsUntilItsLoadEnds) {
  TempRepo repo;
  add_history(repo, 1500);
  repo.git({"checkout", "-q", "-b", "short", "main~1400"});
  const auto r = open_settled(repo.path());
  ASSERT_EQ(r->read_slot([](const Slot& slot) { return slot.state.row_count(); }), 1500u);
  const std::uint64_t before = generation_of(*r);

  // Only "short" shown: a model of 100 rows, promoted only at the end of its load.
  ViewOptions view;
  view.branches = std::vector<std::string>{"short"};
  {
    auto update = r->update_lock.lock_guard({});
    auto reloaded = reload_state(std::nullopt, r->read_slot([](const Slot& s) {
      return s.state.facts();
    }), view, *manager, r, false, false);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->total_rows, 1500u) << "the current rows still show";
    EXPECT_EQ(reloaded->view_options.branches, view.branches) << "the new view already shows";
  }
  wait_loaded(r->id);
  EXPECT_EQ(r->read_slot([](const Slot& slot) { return slot.state.row_count(); }), 100u);
  EXPECT_EQ(generation_of(*r), before + 1);
}

TEST_F(ManagerFixture, ARefreshStandsAsideForAnOperationAndASwitch) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  const auto r = open_settled(repo.path());
  repo.git({"branch", "topic"});
  const std::size_t reads = runs_of("for-each-ref");

  r->write_slot([](Slot& slot) { slot.op = OpInfo{7, "Merge", 0, 0}; });
  auto yielded = refresh(manager, r, true);
  ASSERT_TRUE(yielded);
  EXPECT_EQ(yielded->branches, std::vector<std::string>{"main"});
  EXPECT_EQ(runs_of("for-each-ref"), reads) << "nothing read";
  EXPECT_TRUE(r->refresh_wanted.load()) << "the next refresh does the work";

  // The end of a fetch does not yield to operations.
  auto fetched = refresh(manager, r, false);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->branches, (std::vector<std::string>{"main", "topic"}));
  settle();

  repo.git({"branch", "later"});
  r->write_slot([](Slot& slot) {
    slot.op.reset();
    slot.switching = true;
  });
  EXPECT_EQ(refresh(manager, r, false)->branches, (std::vector<std::string>{"main", "topic"}));
  r->write_slot([](Slot& slot) { slot.switching = false; });
  EXPECT_EQ(refresh(manager, r, true)->branches,
            (std::vector<std::string>{"later", "main", "topic"}));
}

TEST_F(ManagerFixture, TenRefreshesDuringARereadCostOneMoreRead) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  TempDir gates;
  testing::FakeGit fake(testing::held_subcommand_script(gates.path(), "for-each-ref", "reads"));
  auto held = make_manager(git::GitRunner(log).with_login_path(fake.path_value()), sink);
  auto opened = held->open(repo.path().string(), true, true);
  ASSERT_TRUE(opened);
  const std::shared_ptr<Repo> r = *held->get(opened->snapshot.repo_id);
  ASSERT_TRUE(held->wait_idle(30s));
  const std::size_t before = testing::lines_in(gates / "reads");

  testing::write_file(gates / "hold", "");
  std::jthread first([&] { (void)refresh(held, r, true); });
  ASSERT_TRUE(eventually([&] { return testing::lines_in(gates / "reads") == before + 1; }));
  std::vector<std::jthread> more;
  for (int i = 0; i < 10; ++i) more.emplace_back([&] { (void)refresh(held, r, true); });
  ASSERT_TRUE(eventually([&] { return r->update_lock.waiting() == 10; }));
  fs::remove(gates / "hold");
  first.join();
  more.clear();
  ASSERT_TRUE(held->wait_idle(30s));
  EXPECT_EQ(testing::lines_in(gates / "reads"), before + 2) << "one more re-read served the ten";
}

// Three changes, each refreshed while the reload of the one before is held in git: which of
// the first two changes showed, and how many history reads started and ended. The last load
// that finished took `last_load` (what a young load that may give way is measured by). The
// gate opens once `started` reads have started and only one of them is still there.
struct OvertakenLoads {
  bool first_shown = false;
  bool second_shown = false;
  std::size_t loads = 0;
  std::size_t ended = 0;
};

OvertakenLoads overtake_held_loads(ManagerFixture& fixture, std::chrono::hours last_load,
                                   std::size_t started) {
  OvertakenLoads seen;
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  repo.commit("b.txt", "b\n");
  TempDir gates;
  const std::string dir = gates.path().string();
  // Each history read notes its start (by its process id), waits while the gate is shut, and
  // notes its end.
  testing::FakeGit fake("for a in \"$@\"; do if [ \"$a\" = log ]; then\n"
                        "  echo $$ >> '" + dir + "/loads'\n"
                        "  while [ -e '" + dir + "/hold' ]; do sleep 0.02; done\n"
                        "  /usr/bin/git \"$@\"; code=$?\n"
                        "  echo x >> '" + dir + "/ended'\n"
                        "  exit $code\n"
                        "fi; done\n"
                        "exec /usr/bin/git \"$@\"");
  auto held = fixture.make_manager(git::GitRunner(fixture.log).with_login_path(fake.path_value()),
                                   fixture.sink);
  ManagerFixture::watch_nothing(*held);
  auto opened = held->open(repo.path().string(), true, true);
  EXPECT_TRUE(opened);
  if (!opened) return seen;
  const std::shared_ptr<Repo> r = *held->get(opened->snapshot.repo_id);
  EXPECT_TRUE(held->wait_idle(30s));
  EXPECT_TRUE(eventually([&] { return !r->is_loading().has_value(); }));
  r->write_slot([&](Slot& slot) { slot.last_load_duration = last_load; });
  const std::size_t loads = testing::lines_in(gates / "loads");
  const std::size_t ended = testing::lines_in(gates / "ended");

  testing::write_file(gates / "hold", "");
  testing::RemovedAtExit gate(gates / "hold");
  std::vector<std::string> made;
  for (const char* file : {"c.txt", "d.txt", "e.txt"}) {
    made.push_back(repo.commit(file, "x\n"));
    EXPECT_TRUE(refresh(held, r, true));
    // The first change's load, and whichever load the second one starts, hold in git.
    if (made.size() == 1) {
      EXPECT_TRUE(eventually([&] { return testing::lines_in(gates / "loads") == loads + 1; }))
          << "the first reload never started";
    }
  }
  auto reads_held = [&] {
    std::istringstream pids(testing::read_file(gates / "loads"));
    std::size_t alive = 0;
    for (pid_t pid; pids >> pid;) alive += ::kill(pid, 0) == 0 ? 1 : 0;
    return alive;
  };
  EXPECT_TRUE(eventually([&] {
    return testing::lines_in(gates / "loads") == loads + started && reads_held() == 1;
  })) << "reads started: " << testing::lines_in(gates / "loads") - loads;
  fs::remove(gates / "hold");

  EXPECT_TRUE(eventually([&] {
    const Snapshot s = r->locked_snapshot();
    return s.head.hash == made[2] && !s.loading;
  }, 30s)) << "the third change never showed";
  EXPECT_TRUE(held->wait_idle(30s));
  for (const auto& e : fixture.sink->named("repo-changed")) {
    if (e.payload["head"]["hash"] == made[0]) seen.first_shown = true;
    if (e.payload["head"]["hash"] == made[1]) seen.second_shown = true;
  }
  seen.loads = testing::lines_in(gates / "loads") - loads;
  seen.ended = testing::lines_in(gates / "ended") - ended;
  const Snapshot now = r->locked_snapshot();
  EXPECT_EQ(now.total_rows, 5u);
  auto rows = held->rows(now.repo_id, now.generation, 0, 3);
  EXPECT_TRUE(rows);
  if (rows && rows->rows.size() == 3) {
    EXPECT_EQ(rows->rows[0].hash, made[2]);
    EXPECT_EQ(rows->rows[1].hash, made[1]);
    EXPECT_EQ(rows->rows[2].hash, made[0]);
  }
  return seen;
}

// A change that overtakes a young load (its first change is younger than a quarter of the last
// load's time): the load is abandoned, its git stopped and its model never finished, and the
// load that brings the change in takes its place. That one runs to its end and shows: changes
// that keep coming must not restart loads forever (under a steady stream none would finish),
// and one more load brings in what changed meanwhile.
TEST_F(ManagerFixture, AYoungLoadGivesWayToAChangeOnceAndTheLoadThatTookOverShows) {
  const OvertakenLoads seen = overtake_held_loads(*this, std::chrono::hours(24), 2);
  EXPECT_FALSE(seen.first_shown) << "the overtaken load ran to its end";
  EXPECT_EQ(seen.ended, 2u) << "the overtaken load's git was not stopped";
  EXPECT_TRUE(seen.second_shown) << "the load that took over gave way in turn";
  EXPECT_EQ(seen.loads, 3u) << "one load for each change";
}

// A load that has run longer finishes and shows first; one more load brings in both changes
// that came meanwhile.
TEST_F(ManagerFixture, ALoadOvertakenLateFinishesAndShowsBeforeTheNextOne) {
  const OvertakenLoads seen = overtake_held_loads(*this, std::chrono::hours(0), 1);
  EXPECT_TRUE(seen.first_shown) << "the load that was running was thrown away";
  EXPECT_FALSE(seen.second_shown) << "the second change loaded on its own";
  EXPECT_EQ(seen.ended, 2u);
  EXPECT_EQ(seen.loads, 2u) << "one load for the change, one for the two that came meanwhile";
}

TEST_F(ManagerFixture, ARebuildWithNothingToLoadTakesTheEmptyModelAtOnce) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  watch_nothing(*manager);  // only the refresh below rebuilds
  const auto r = open_settled(repo.path());
  const std::uint64_t before = generation_of(*r);
  repo.git({"checkout", "-q", "--orphan", "fresh"});
  repo.git({"rm", "-q", "-r", "--cached", "."});
  repo.git({"branch", "-D", "main"});
  fs::remove(repo / "a.txt");

  auto refreshed = refresh(manager, r, true);
  ASSERT_TRUE(refreshed);
  EXPECT_FALSE(refreshed->loading);
  EXPECT_EQ(refreshed->total_rows, 0u);
  EXPECT_EQ(refreshed->generation, before + 1);
}

}  // namespace
}  // namespace vyn::repo

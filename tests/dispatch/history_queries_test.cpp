// get_rows, find_row, search_commits and search_bodies on real histories.
#include <future>
#include <thread>

#include "core/git/login_path.h"
#include "tests/dispatch/dispatch_fixture.h"
#include "tests/support/fake_git.h"
#include "tests/support/processes.h"

namespace vyn::dispatch {
namespace {

struct HistoryQueriesTest : DispatchFixture {};

json rows_args(std::uint32_t id, std::uint64_t generation, std::uint32_t start,
               std::uint32_t count) {
  return {{"repoId", id}, {"generation", generation}, {"start", start}, {"count", count}};
}

TEST_F(HistoryQueriesTest, RowsAreCappedAndEndAtTheLastRow) {
  testing::TempRepo repo;
  add_history(repo, 1100);
  const std::uint32_t id = open(repo.path());
  const std::uint64_t gen = generation(id);

  const json page = ok("get_rows", rows_args(id, gen, 0, 5000));
  EXPECT_EQ(page["generation"], gen);
  EXPECT_EQ(page["start"], 0);
  EXPECT_EQ(page["rows"].size(), 1000u);
  EXPECT_EQ(page["rows"][999]["index"], 999);

  const json tail = ok("get_rows", rows_args(id, gen, 1050, 1000));
  EXPECT_EQ(tail["rows"].size(), 50u);

  const json past = ok("get_rows", rows_args(id, gen, 5000, 10));
  EXPECT_EQ(past, json({{"generation", gen}, {"rows", json::array()}, {"start", 1100}}));

  // The text the servers send is that same reply.
  auto text = dispatch_text(core, "get_rows", rows_args(id, gen, 1090, 20));
  ASSERT_TRUE(text);
  EXPECT_EQ(json::parse(*text), ok("get_rows", rows_args(id, gen, 1090, 20)));
}

TEST_F(HistoryQueriesTest, RowsOfAnOlderGenerationAreRefused) {
  testing::TempRepo repo;
  repo.commit("a.txt", "1\n");
  // Only the refresh below makes new generations: a watcher's reload of its own could make
  // another between the test's reads.
  repo::LiveUpdateOptions unwatched;
  unwatched.watch = false;
  (*core->repos())->set_live_updates(unwatched);
  const std::uint32_t id = open(repo.path());
  const std::uint64_t old = generation(id);
  repo.commit("a.txt", "2\n");
  ok("refresh", {{"repoId", id}});
  wait_loaded(id);
  // The reads the refresh started may make one more generation: they end first.
  ASSERT_TRUE(core->wait_idle(30s));
  const std::uint64_t now = generation(id);
  ASSERT_NE(now, old);
  expect_error(err("get_rows", rows_args(id, old, 0, 10)), ErrorCode::stale_generation,
               "rows changed: generation " + std::to_string(old) + " is not the current " +
                   std::to_string(now));
  auto text = dispatch_text(core, "get_rows", rows_args(id, old, 0, 10));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().code, ErrorCode::stale_generation);
}

TEST_F(HistoryQueriesTest, FindAndSearchAnswerRowNumbers) {
  testing::TempRepo repo;
  const std::string first = repo.commit("a.txt", "1\n", "Add the parser");
  repo.commit("a.txt", "2\n", "Fix the parser\n\nThe body names a needle.");
  repo.commit("a.txt", "3\n", "Unrelated");
  const std::uint32_t id = open(repo.path());

  EXPECT_EQ(ok("find_row", {{"repoId", id}, {"hash", first}}), json(2));
  EXPECT_EQ(ok("find_row", {{"repoId", id}, {"hash", "not a hash"}}), json(nullptr));
  EXPECT_EQ(ok("search_commits", {{"repoId", id}, {"query", "PARSER"}}), json::array({1, 2}));

  const json found = ok("search_bodies", {{"repoId", id}, {"query", "needle"}});
  EXPECT_EQ(found, json({{"generation", generation(id)}, {"rows", {1}}}));
}

TEST_F(HistoryQueriesTest, HashLinesBecomeAscendingRowsOnce) {
  testing::TempRepo repo;
  const std::string a = repo.commit("a.txt", "1\n");
  const std::string b = repo.commit("a.txt", "2\n");
  const std::uint32_t id = open(repo.path());
  auto r = (*core->repos())->get(id);
  ASSERT_TRUE(r);
  const auto rows = (*r)->read_slot([&](const repo::Slot& slot) {
    return rows_of_hashes(slot.state, a + "\r\n" + b + "\n" + std::string(40, 'f') + "\n\n " + a);
  });
  EXPECT_EQ(rows, (std::vector<std::uint32_t>{1, 0, 1}));
}

// A git whose message search for "slow" takes long; every other run is the real git.
struct SlowSearch : HistoryQueriesTest {
  testing::TempDir marks;
  testing::FakeGit fake{R"(for a in "$@"; do case "$a" in --grep=slow*) echo $$ > ')" +
                        (marks / "slow.pid").string() + R"('; sleep 20;; esac; done
exec /usr/bin/git "$@"
)"};
  void SetUp() override {
    core = make_core(git::GitRunner(log).with_login_path(fake.path_value()));
  }
};

TEST_F(SlowSearch, NewerSearchReplacesTheRunningOne) {
  testing::TempRepo repo;
  repo.commit("a.txt", "1\n", "fast and slow");
  const std::uint32_t id = open(repo.path());

  auto older = std::async(std::launch::async, [&] {
    return call("search_bodies", {{"repoId", id}, {"query", "slow"}});
  });
  // The older search stands in its slot once its git has started.
  ASSERT_GT(testing::read_pid(marks / "slow.pid"), 0);
  const auto started = std::chrono::steady_clock::now();
  const json newer = ok("search_bodies", {{"repoId", id}, {"query", "fast"}});
  EXPECT_EQ(newer["rows"], json::array({0}));
  auto replaced = older.get();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ASSERT_FALSE(replaced);
  expect_error(replaced.error(), ErrorCode::git_failed,
               "The message search was replaced by a newer one.");
}

TEST_F(SlowSearch, SearchLongerThanTheLimitIsEnded) {
  testing::TempRepo repo;
  repo.commit("a.txt", "1\n", "slow");
  const std::uint32_t id = open(repo.path());
  core->set_search_limit(300ms);
  expect_error(err("search_bodies", {{"repoId", id}, {"query", "slow"}}), ErrorCode::git_failed,
               "The message search took longer than 300 ms.");
}

}  // namespace
}  // namespace vyn::dispatch

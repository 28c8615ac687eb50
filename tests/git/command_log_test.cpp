#include "core/git/command_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace vyn::git {
namespace {

using Clock = std::chrono::steady_clock;

CommandLog::Query query(std::uint64_t since = 0, std::optional<std::uint32_t> repo = std::nullopt,
                        bool writes_only = false) {
  CommandLog::Query q;
  q.since_id = since;
  q.repo_id = repo;
  q.writes_only = writes_only;
  return q;
}

struct LogFixture : ::testing::Test {
  std::shared_ptr<CommandLog> log = CommandLog::create();

  void push(bool write, std::optional<std::uint32_t> repo = std::nullopt,
            std::optional<std::uint64_t> op = std::nullopt, std::string out = "",
            std::string err = "", std::vector<std::string> args = {"status"}) {
    log->push(op, repo, write, "/repo", args, Clock::now(), 0, out, err);
  }
  std::vector<std::uint64_t> ids(const CommandLog::Query& q) const {
    std::vector<std::uint64_t> out;
    for (const auto& r : log->query(q)) out.push_back(r.id);
    return out;
  }
};

TEST_F(LogFixture, RingsAreBoundedSeparately) {
  for (int i = 0; i < 500; ++i) push(false);
  for (int i = 0; i < 501; ++i) push(true);
  auto all = log->query({});
  ASSERT_EQ(all.size(), 1000u);
  EXPECT_EQ(all.front().id, 1u) << "writes never push reads out";
  auto writes = log->query(query(0, std::nullopt, true));
  ASSERT_EQ(writes.size(), 500u);
  EXPECT_EQ(writes.front().id, 502u) << "the 501st write drops the oldest write";
  push(false);
  EXPECT_EQ(log->query({}).front().id, 2u);
  EXPECT_EQ(log->query(query(0, std::nullopt, true)).size(), 500u);
}

TEST_F(LogFixture, QueryMergesByIdAndFilters) {
  push(false, 1);          // 1
  push(true, 2);           // 2
  push(false);             // 3
  push(true, 1);           // 4
  push(false, 1);          // 5
  EXPECT_EQ(ids({}), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(ids(query(2)), (std::vector<std::uint64_t>{3, 4, 5}));
  EXPECT_EQ(ids(query(5)), std::vector<std::uint64_t>{});
  EXPECT_EQ(ids(query(99)), std::vector<std::uint64_t>{});
  EXPECT_EQ(ids(query(0, 1)), (std::vector<std::uint64_t>{1, 4, 5}));
  EXPECT_EQ(ids(query(0, 1, true)), (std::vector<std::uint64_t>{4}));
}

TEST_F(LogFixture, OutputsAreMaskedThenCutOnCharacterBoundaries) {
  push(false, {}, {}, "read output", "");
  EXPECT_EQ(log->query({}).back().out, "") << "reads keep no standard output";

  // 16383 bytes of 'a' then a two-byte character straddling the limit.
  std::string err(16383, 'a');
  err += "\xC3\xA9";
  err += std::string(3000, 'b');
  push(true, {}, {}, "out", err);
  EXPECT_EQ(log->query({}).back().err, std::string(16383, 'a'));
  EXPECT_EQ(log->query({}).back().out, "out");

  // A credential across the limit is masked first, so none of it survives the cut.
  std::string url_text = std::string(16370, 'x') + " https://user:supersecret@host/x";
  push(true, {}, {}, url_text, url_text, {"clone", "https://me:pw@example.com/r"});
  const auto rec = log->query({}).back();
  EXPECT_EQ(rec.err.size(), 16384u);
  EXPECT_EQ(rec.err.find("secret"), std::string::npos);
  EXPECT_NE(rec.err.find("https://***"), std::string::npos);
  EXPECT_EQ(rec.args[1], "https://***@example.com/r");
}

TEST_F(LogFixture, TitlesAndWritesOfAnOperation) {
  push(false, 1, 7);  // 1
  push(true, 1, 7);   // 2
  push(true, 1, 8);   // 3
  push(true, 1, 7);   // 4
  log->name_op(7, "first");
  log->name_op(7, "Merge");
  auto recs = log->query({});
  EXPECT_EQ(recs[0].op_title, "Merge") << "reads of the operation carry its title too";
  EXPECT_EQ(recs[2].op_title, std::nullopt);
  EXPECT_EQ(log->op_writes(7), std::make_pair(std::uint64_t{2}, std::uint64_t{4}));
  EXPECT_EQ(log->op_writes(8), std::make_pair(std::uint64_t{3}, std::uint64_t{3}));
  EXPECT_EQ(log->op_writes(9), std::nullopt);

  for (std::uint64_t op = 100; op < 1100; ++op) log->name_op(op, "t");
  EXPECT_EQ(log->query({}).front().op_title, std::nullopt) << "the lowest ids are dropped";
}

TEST_F(LogFixture, EarliestWritesOfAnOperationMayHaveLeftTheRing) {
  for (int i = 0; i < 10; ++i) push(true, {}, 3);
  for (int i = 0; i < 495; ++i) push(true);
  push(true, {}, 3);
  EXPECT_EQ(log->op_writes(3), std::make_pair(std::uint64_t{7}, std::uint64_t{506}));
}

TEST_F(LogFixture, DurationIsClampedAndStartComputedFromIt) {
  const auto long_ago = Clock::now() - std::chrono::hours(24 * 60);
  log->push({}, {}, false, "/r", std::vector<std::string>{}, long_ago, 0, "", "");
  const auto future = Clock::now() + std::chrono::hours(1);
  log->push({}, {}, false, "/r", std::vector<std::string>{}, future, 0, "", "");
  auto recs = log->query({});
  EXPECT_EQ(recs[0].duration_ms, 4294967295u);
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  EXPECT_NEAR(static_cast<double>(recs[0].started_at_ms),
              static_cast<double>(now_ms - 4294967295LL), 2000.0);
  EXPECT_EQ(recs[1].duration_ms, 0u);
}

TEST_F(LogFixture, JsonFormHasEveryKey) {
  log->push(4, 2, true, "/r\xFF", std::vector<std::string>{"push"}, Clock::now(), -1, "o", "e");
  log->name_op(4, "Push");
  const auto j = log->query({}).front().serialize();
  EXPECT_EQ(j.dump(),
            nlohmann::json::parse(R"({"args":["push"],"cwd":"/r\ufffd","durationMs":)" +
                                  std::to_string(j["durationMs"].get<std::uint32_t>()) +
                                  R"(,"exitCode":-1,"id":1,"kind":"write","opId":4,"opTitle":"Push","repoId":2,"startedAtMs":)" +
                                  std::to_string(j["startedAtMs"].get<std::int64_t>()) +
                                  R"(,"stderr":"e","stdout":"o"})")
                .dump());
  log->push({}, {}, false, "/r", std::vector<std::string>{}, Clock::now(), 0, "", "");
  const auto plain = log->query({}).back().serialize();
  EXPECT_TRUE(plain["opId"].is_null());
  EXPECT_TRUE(plain["opTitle"].is_null());
  EXPECT_TRUE(plain["repoId"].is_null());
}

// Runs on every thread append at once; the queries find their start by bisection, which holds
// only while ids are unique and each ring stays in id order.
TEST_F(LogFixture, ConcurrentPushesKeepIdsUniqueAndEachRingSorted) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 400;
  std::atomic<bool> unsorted{false};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          push((i + t) % 3 == 0, static_cast<std::uint32_t>(t));
          if (i % 50 == 0) {
            const auto seen = log->query(query(static_cast<std::uint64_t>(i)));
            for (std::size_t k = 1; k < seen.size(); ++k) {
              if (seen[k - 1].id >= seen[k].id) unsorted = true;
            }
          }
        }
      });
    }
  }
  EXPECT_FALSE(unsorted) << "a query racing the appends saw ids out of order";
  const auto all = log->query({});
  std::set<std::uint64_t> unique;
  for (const auto& r : all) unique.insert(r.id);
  EXPECT_EQ(unique.size(), all.size()) << "an id was given twice";
  for (bool writes : {false, true}) {
    std::vector<std::uint64_t> ring;
    for (const auto& r : all) {
      if ((r.kind == CommandKind::write) == writes) ring.push_back(r.id);
    }
    EXPECT_TRUE(std::is_sorted(ring.begin(), ring.end()));
    EXPECT_EQ(ring.size(), 500u) << "each ring is full";
  }
  EXPECT_EQ(all.back().id, static_cast<std::uint64_t>(kThreads * kPerThread));
  // Every start point found by bisection gives exactly the newer records.
  for (std::size_t k = 0; k < all.size(); k += 37) {
    EXPECT_EQ(log->query(query(all[k].id)).size(), all.size() - k - 1);
  }
}

}  // namespace
}  // namespace vyn::git

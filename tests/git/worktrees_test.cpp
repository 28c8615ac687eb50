#include "core/git/worktrees.h"

#include <gtest/gtest.h>

#include "core/git/runner.h"
#include "tests/support/temp_repo.h"

namespace vyn::git::worktrees {
namespace {

using testing::TempDir;
using testing::TempRepo;

std::string nul_list(std::initializer_list<std::string> lines) {
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += '\0';
  }
  return out;
}

struct WorktreesFixture : ::testing::Test {
  std::shared_ptr<CommandLog> log = CommandLog::create();
  GitRunner runner{log};
};

TEST_F(WorktreesFixture, MainWorktreeAlone) {
  TempRepo repo;
  const std::string head = repo.commit("a.txt", "1\n");
  auto list = read(runner, repo.path());
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 1u);
  WorktreeEntry expected;
  expected.path = repo.path().string();
  expected.head = head;
  expected.branch = "main";
  expected.is_main = true;
  EXPECT_EQ((*list)[0], expected);
  ASSERT_EQ(log->query({}).size(), 1u);
  EXPECT_EQ(log->query({})[0].args, list_args());
}

TEST_F(WorktreesFixture, DetachedLockedAndPrunableWorktrees) {
  TempRepo repo;
  const std::string head = repo.commit("a.txt", "1\n");
  TempDir place;
  const auto detached = place / "detached";
  const auto locked = place / "locked";
  const auto bare_lock = place / "bare-lock";
  const auto gone = place / "gone";
  repo.git({"worktree", "add", "-q", "--detach", detached.string()});
  repo.git({"worktree", "add", "-q", "-b", "topic", locked.string()});
  repo.git({"worktree", "lock", "--reason", "on a stick", locked.string()});
  repo.git({"worktree", "add", "-q", "--detach", bare_lock.string()});
  repo.git({"worktree", "lock", bare_lock.string()});
  repo.git({"worktree", "add", "-q", "--detach", gone.string()});
  std::filesystem::remove_all(gone);

  auto list = read(runner, repo.path());
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 5u);
  auto entry = [&](const std::filesystem::path& p) -> const WorktreeEntry& {
    for (const auto& e : *list) {
      if (e.path == p.string()) return e;
    }
    ADD_FAILURE() << "no entry for " << p;
    return list->front();
  };
  EXPECT_TRUE((*list)[0].is_main);
  EXPECT_EQ(entry(detached).branch, std::nullopt);
  EXPECT_EQ(entry(detached).head, head);
  EXPECT_FALSE(entry(detached).is_main);
  EXPECT_TRUE(entry(locked).locked);
  EXPECT_EQ(entry(locked).lock_reason, "on a stick");
  EXPECT_EQ(entry(locked).branch, "topic");
  EXPECT_TRUE(entry(bare_lock).locked);
  EXPECT_EQ(entry(bare_lock).lock_reason, std::nullopt);
  EXPECT_TRUE(entry(gone).prunable);
  EXPECT_FALSE(entry(detached).prunable);
}

TEST_F(WorktreesFixture, BareRepositoryStartsWithABareMainEntry) {
  TempRepo bare(true);
  auto list = read(runner, bare.path());
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE((*list)[0].bare);
  EXPECT_TRUE((*list)[0].is_main);
  EXPECT_EQ((*list)[0].head, std::nullopt);
  EXPECT_EQ((*list)[0].branch, std::nullopt);
}

TEST(ParseWorktrees, OddListings) {
  const std::string id(40, 'c');
  const std::string zeros(40, '0');
  const auto entries = parse_worktrees(
      nul_list({"HEAD " + id, "branch refs/heads/ignored", "worktree /main", "HEAD " + zeros,
                "branch refs/heads/unborn", "", "worktree /other", "HEAD " + id,
                "branch refs/remotes/origin/x", "", "worktree", "locked ignored", "",
                "worktree /last", "HEAD nothex", "branch refs/heads/", "prunable gitdir gone"}));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].path, "/main");
  EXPECT_TRUE(entries[0].is_main) << "attribute lines before the first block change nothing";
  EXPECT_EQ(entries[0].head, std::nullopt) << "the all-zero id is no commit";
  EXPECT_EQ(entries[0].branch, "unborn");
  EXPECT_EQ(entries[1].branch, "refs/remotes/origin/x") << "other refs are kept whole";
  EXPECT_EQ(entries[1].head, id);
  EXPECT_FALSE(entries[1].is_main);
  EXPECT_EQ(entries[2].path, "/last") << "a worktree line without a path drops its block";
  EXPECT_FALSE(entries[2].locked);
  EXPECT_EQ(entries[2].head, std::nullopt);
  EXPECT_EQ(entries[2].branch, std::nullopt);
  EXPECT_TRUE(entries[2].prunable) << "the last entry needs no final empty line";
  EXPECT_TRUE(parse_worktrees("").empty());
}

TEST(WorktreeJson, EveryKeyInByteOrderNullWhereAbsent) {
  WorktreeEntry entry;
  entry.path = "/w";
  entry.is_main = true;
  entry.bare = true;
  EXPECT_EQ(serialize(entry).dump(),
            R"({"active":false,"branch":null,"head":null,"inProgress":null,"isMain":true,)"
            R"("lockReason":null,"locked":false,"path":"/w","pr":null,"prunable":false,)"
            R"("status":null,"unpushed":null,"upstream":null})");

  entry.branch = "main";
  entry.status = status::StatusSummary{2, 1, 1, {"c.txt"}};
  entry.upstream = Upstream{"origin/main", 3, 0};
  entry.unpushed = 3;
  entry.in_progress = progress::InProgressKind::cherry_pick;
  entry.lock_reason = "why";
  entry.pr = PullRequestInfo{7, "Title", "https://x", PrState::draft, "topic", "main"};
  const auto value = serialize(entry);
  EXPECT_EQ(value["status"].dump(),
            R"({"changed":2,"conflicted":1,"conflictedPaths":["c.txt"],"untracked":1})");
  EXPECT_EQ(value["upstream"].dump(), R"({"ahead":3,"behind":0,"name":"origin/main"})");
  EXPECT_EQ(value["inProgress"], "cherry-pick");
  EXPECT_EQ(value["unpushed"], 3);
  EXPECT_EQ(value["lockReason"], "why");
  EXPECT_EQ(value["pr"].dump(),
            R"({"base":"main","head":"topic","number":7,"state":"draft","title":"Title",)"
            R"("url":"https://x"})");
}

}  // namespace
}  // namespace vyn::git::worktrees

// The reads and wordings the operation modules share, on real repositories where they read.
#include <gtest/gtest.h>

#include "core/ops/commit.h"
#include "core/ops/network.h"
#include "core/ops/progress_collector.h"
#include "core/ops/stash.h"
#include "core/ops/worktree.h"
#include "tests/ops/op_fixture.h"

namespace vyn::ops {
namespace {

namespace fs = std::filesystem;
using testing::request;
using vyn::testing::TempDir;
using K = git::progress::InProgressKind;

// Uses OpsTest's repository and context helpers unchanged.
class SharedReads : public testing::OpsTest {};

TEST_F(SharedReads, UnmergedPathsOncePerPath) {
  // The conflicts are made in the order b, a. unmerged_paths returns them sorted and once each,
  // although git's index holds several stage entries for every unmerged path.
  vyn::testing::merge_with_conflicts(repo, {"b", "a"});
  EXPECT_EQ(progress::unmerged_paths(context()).value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(progress::read_kind(context()).value(), K::merge);
}

TEST_F(SharedReads, UpstreamsRemotesAndStashes) {
  repo.commit("a", "1\n");
  const auto ctx = context();
  // With no branch config there is no upstream, and it reads as nullopt rather than an error. Once
  // configured, the merge ref refs/heads/trunk on origin also yields the short name origin/trunk.
  EXPECT_EQ(network::read_upstreams(ctx, "main").value(), std::nullopt);
  EXPECT_TRUE(network::read_remotes(ctx).value().empty());
  repo.git({"remote", "add", "origin", "/nowhere"});
  repo.git({"config", "branch.main.remote", "origin"});
  repo.git({"config", "branch.main.merge", "refs/heads/trunk"});
  EXPECT_EQ(network::read_upstreams(ctx, "main").value(),
            (network::Upstream{"origin", "refs/heads/trunk", "origin/trunk"}));
  EXPECT_EQ(network::read_remotes(ctx).value(), (std::vector<std::string>{"origin"}));
  EXPECT_EQ(network::ref_commit(ctx, "refs/heads/main").value(), rev("main"));
  // A missing ref reads as nullopt, not as an error.
  EXPECT_EQ(network::ref_commit(ctx, "refs/heads/none").value(), std::nullopt);

  repo.write("a", "2\n");
  repo.git({"stash", "-q"});
  const std::string hash = rev("stash@{0}");
  // find_stash maps a stash commit hash to its selector, and gives nullopt once that stash is
  // dropped.
  ASSERT_TRUE(stash::find_stash(ctx, hash).value());
  EXPECT_EQ(stash::find_stash(ctx, hash).value()->selector, "stash@{0}");
  repo.git({"stash", "drop", "-q"});
  EXPECT_EQ(stash::find_stash(ctx, hash).value(), std::nullopt);
}

TEST(WorktreePaths, ResolveAndReal) {
  // resolve joins a relative path onto the base and folds "." and ".." lexically; ".." above the
  // root stays at the root. real resolves the symlink in the existing part and appends the parts
  // that do not exist. A relative path that does not exist comes back unchanged.
  EXPECT_EQ(worktree::resolve("/r/main", "../w/./x"), fs::path("/r/w/x"));
  EXPECT_EQ(worktree::resolve("/r", "/abs/../b"), fs::path("/b"));
  EXPECT_EQ(worktree::resolve("/", "../../x"), fs::path("/x"));
  TempDir dir;
  fs::create_directory(dir / "target");
  fs::create_directory_symlink(dir / "target", dir / "link");
  const fs::path real_target = fs::canonical(dir / "target");
  EXPECT_EQ(worktree::real(dir / "link" / "new" / "deeper"), real_target / "new" / "deeper");
  EXPECT_EQ(worktree::real("relative/none"), fs::path("relative/none"));
  // lies_inside compares whole components after normalising, so "/a//b/" equals "/a/b" and "/a/bc"
  // does not lie in "/a/b".
  EXPECT_TRUE(worktree::lies_inside("/a/b/c", "/a/b"));
  EXPECT_TRUE(worktree::lies_inside("/a/b", "/a//b/"));
  EXPECT_FALSE(worktree::lies_inside("/a/bc", "/a/b"));
  EXPECT_EQ(worktree::count(1, "commit", "commits"), "1 commit");
  EXPECT_EQ(worktree::count(0, "commit", "commits"), "0 commits");
}

TEST(ProgressWordings, NamedAndRefusedWhile) {
  // named lists at most three names and marks any more with an ellipsis.
  EXPECT_EQ(progress::named({}), "");
  EXPECT_EQ(progress::named({"a", "b", "c"}), "a, b, c");
  EXPECT_EQ(progress::named({"a", "b", "c", "d"}), "a, b, c…");
  const auto pull = request({{"op", "pull"}, {"branch", "main"}, {"mode", "merge"},
                             {"expectHead", {{"branch", nullptr}, {"hash", nullptr}}},
                             {"expectWorktree", "/w"}});
  // refused_while returns a wording when refused. A pull of the branch being rebased is refused,
  // but a pull of another branch is not. A commit is allowed during a merge but refused during a
  // revert. A local delete_tag is not refused during a merge.
  EXPECT_TRUE(progress::refused_while(pull, K::rebase, std::string("main")));
  EXPECT_FALSE(progress::refused_while(pull, K::rebase, std::string("other")));
  const auto commit = request({{"op", "commit"}, {"paths", {"a"}}, {"message", "m"},
                               {"push", false}, {"expectHead", {{"branch", nullptr}, {"hash", nullptr}}},
                               {"expectWorktree", "/w"}});
  EXPECT_FALSE(progress::refused_while(commit, K::merge, std::nullopt));
  EXPECT_EQ(progress::refused_while(commit, K::revert, std::nullopt),
            "A revert is in progress: Continue commits its changes and goes on (or abort it). A "
            "commit of its own would end up in the middle of it.");
  const auto tag = request({{"op", "delete_tag"}, {"name", "v"}, {"remote", nullptr}});
  EXPECT_FALSE(progress::refused_while(tag, K::merge, std::nullopt));
}

TEST(CommitJudgements, TickedConflicts) {
  using git::status::FileEntry;
  using git::status::FileStatus;
  const std::vector<FileEntry> entries = {
      {"a", std::nullopt, FileStatus::unmerged, false, true},
      {"b", "old", FileStatus::renamed, true, false},
      {"c", std::nullopt, FileStatus::unmerged, false, true},
  };
  // With no Ticked set, every unmerged entry counts; an empty set counts none; and {"c"} counts
  // only c. A renamed entry counts as ticked through its old path "old".
  EXPECT_EQ(commit::ticked_conflicts(entries, std::nullopt), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(commit::ticked_conflicts(entries, commit::Ticked{}), std::vector<std::string>{});
  EXPECT_EQ(commit::ticked_conflicts(entries, commit::Ticked{"c"}), (std::vector<std::string>{"c"}));
  EXPECT_TRUE(commit::is_ticked(entries[1], commit::Ticked{"old"}));
}

}  // namespace
}  // namespace vyn::ops

namespace vyn::ops {
namespace {

// worktree_prune runs in the main worktree's folder (/r/main) and delete_tag in the linked one
// (/r/linked). Each context gets a new, unset stop shared with its runner. The limits are 120000
// ms (2 minutes) idle and 7200000 ms (2 hours) in total.
TEST(MakeContext, WorkingFolderAndStop) {
  auto log = git::CommandLog::create();
  const auto init = [&] {
    ContextInit i{git::GitRunner(log).for_repo(4), 11, "/r/main", "/r/linked", "/r/main/.git",
                  nullptr, 4, nullptr};
    return i;
  };
  const auto in_worktree = make_context(init(), request({{"op", "worktree_prune"}}));
  EXPECT_EQ(in_worktree.cwd, "/r/main");
  const auto elsewhere = make_context(
      init(), request({{"op", "delete_tag"}, {"name", "v"}, {"remote", nullptr}}));
  EXPECT_EQ(elsewhere.cwd, "/r/linked");
  EXPECT_EQ(elsewhere.runner.op_id(), 11u);
  EXPECT_EQ(elsewhere.runner.repo_id(), 4u);
  ASSERT_TRUE(elsewhere.stop);
  EXPECT_FALSE(elsewhere.stop->is_set());
  EXPECT_EQ(elsewhere.runner.stop(), elsewhere.stop);
  EXPECT_NE(in_worktree.stop, elsewhere.stop) << "every operation has a stop of its own";
  EXPECT_EQ(elsewhere.idle_limit, std::chrono::milliseconds(120000));
  EXPECT_EQ(elsewhere.total_limit, std::chrono::milliseconds(7200000));
  // short_hash keeps eight bytes, or the whole string if it is shorter. In the last case the ninth
  // byte continues the two-byte character that starts at byte eight, and the whole nine-byte
  // string comes back.
  EXPECT_EQ(short_hash("abcdefghij"), "abcdefgh");
  EXPECT_EQ(short_hash("abc"), "abc");
  EXPECT_EQ(short_hash("abcdefg\xC3\xA9"), "abcdefg\xC3\xA9") << "byte 8 does not start a character";
}

}  // namespace
}  // namespace vyn::ops

#include "core/ops/progress_collector.h"
#include "tests/support/recording_sink.h"

namespace vyn::ops {
namespace {

TEST(ProgressShim, FeedsTheCollector) {
  auto sink = std::make_shared<vyn::testing::RecordingSink>();
  // progress_shim turns a shared Progress into a feed callable. One chunk with two updates gives a
  // single event for the last one, carrying opId 5 and repoId 2.
  const auto feed = progress_shim(std::make_shared<Progress>(sink, 5, 2));
  feed("Counting objects:  50%\rCounting objects: 100%\r");
  const auto events = sink->named("op-progress");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload,
            (nlohmann::json{{"line", "Counting objects: 100%"}, {"opId", 5}, {"repoId", 2}}));
}

}  // namespace
}  // namespace vyn::ops

/*
 * Starts RepoWatcher on the git folder of real temporary repositories and checks which requests
 * its bursts of git activity give through a RecordingListener: refreshes, worktree reads and
 * failure reports. Each test acts with git or with plain file writes, then waits on the listener
 * or sleeps past the watcher's periods before counting. The shared `reported` flag lets only one
 * failure be shown; the last test drives the report functions directly on such a flag.
 */
#include "core/watcher/repo_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/watcher/failure.h"
#include "tests/support/temp_repo.h"
#include "tests/watcher/recording_listener.h"

namespace vyn::watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RecordingListener;
using testing::TempDir;
using testing::TempRepo;
using Clock = std::chrono::steady_clock;

// Short periods for the tests that only count what a burst asks for.
constexpr RepoWatchOptions kFast{{50ms, 200ms}};

// Owns one running RepoWatcher with the listener and flag it shares. Both are shared pointers, so
// a test can keep them after dropping the watcher.
struct WatchedRepo {
  std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
  std::shared_ptr<std::atomic<bool>> reported = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<RepoWatcher> watcher;

  explicit WatchedRepo(const TempRepo& repo, RepoWatchOptions options = kFast) {
    auto started = RepoWatcher::start((repo / ".git").string(), listener, reported, options);
    // On a failed start the error text is printed and `watcher` stays null.
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().message);
    if (started) watcher = std::move(*started);
  }
  std::size_t refreshes() {
    return listener->read([&] { return listener->refreshes.size(); });
  }
  std::vector<GitDirChange> reads() {
    return listener->read([&] { return listener->worktree_reads; });
  }
  bool wait_refreshes(std::size_t n) {
    return listener->wait_until([&] { return listener->refreshes.size() >= n; });
  }
};

TEST(RepoWatcher, ACommitFromOutsideGivesOneRefreshAfterTheQuietPeriod) {
  TempRepo repo;
  repo.commit("a.txt", "1\n");
  repo.write("a.txt", "2\n");
  repo.git({"add", "a.txt"});
  // Empty options give the real periods, which the timing check below relies on.
  WatchedRepo w(repo, {});  // the real periods
  const auto before = Clock::now();
  repo.git({"commit", "-q", "-m", "second"});
  ASSERT_TRUE(w.wait_refreshes(1));
  const auto first = w.listener->read([&] { return w.listener->refreshes[0]; });
  // The refresh waits out the quiet period after the commit's writes, so it comes at least 300ms
  // after the commit began.
  EXPECT_GE(first - before, 300ms);
  // Long enough for a second refresh to show if the commit's writes had been split into more than
  // one burst.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(w.refreshes(), 1u);
  // The index changed: the worktrees are read again as well.
  const auto reads = w.reads();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_TRUE(reads[0].change);
  EXPECT_TRUE(reads[0].refs);
}

TEST(RepoWatcher, LockFilesReflogsAndObjectsWakeNothing) {
  TempRepo repo;
  repo.commit("a.txt", "1\n");
  WatchedRepo w(repo);
  const fs::path git = repo / ".git";
  testing::write_file(git / "index.lock", "x");
  fs::remove(git / "index.lock");
  testing::write_file(git / "refs/heads/main.lock", "x");
  fs::remove(git / "refs/heads/main.lock");
  testing::write_file(git / "logs/HEAD", "appended\n");
  fs::create_directories(git / "objects/zz");
  testing::write_file(git / "objects/zz/obj", "x");
  // Three times the fast options' 200ms period, so any refresh these writes caused would have been
  // recorded.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(w.refreshes(), 0u);
}

TEST(RepoWatcher, RefsOnlyChangesRefreshWithoutAWorktreeRead) {
  TempRepo repo;
  repo.commit("a.txt", "1\n");
  WatchedRepo w(repo);
  testing::write_file(repo / ".git/FETCH_HEAD", "x\n");
  repo.git({"update-ref", "refs/remotes/origin/main", "HEAD"});
  ASSERT_TRUE(w.wait_refreshes(1));
  // Time for a worktree read to follow the refresh; with only refs written, none should.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(w.reads().empty());
}

TEST(RepoWatcher, TheWorktreesFolderIsWatchedOnceItAppearsAndLetGoWhenItGoes) {
  TempRepo repo;
  repo.commit("a.txt", "1\n");
  TempDir place;
  const std::string linked = (place / "linked").string();
  WatchedRepo w(repo);
  const std::size_t at_start = w.watcher->watch_count();
  repo.git({"worktree", "add", "-q", "-b", "feature", linked});
  // Adding a worktree writes under .git, so a refresh is the first sign that the burst was seen.
  ASSERT_TRUE(w.listener->wait_until([&] { return !w.listener->refreshes.empty(); }));
  // The re-sync after that burst watches "worktrees" and the linked worktree's folder.
  ASSERT_TRUE(w.listener->wait_until([&] { return w.watcher->watch_count() >= at_start + 2; }));

  // Only reads after this index count, so reads from the add itself cannot satisfy the wait below.
  const std::size_t seen = w.reads().size();
  // A checkout in the linked worktree writes under worktrees/linked, which should now be watched
  // and show up by name.
  testing::run_process({"git", "checkout", "-q", "-b", "other"}, linked);
  ASSERT_TRUE(w.listener->wait_until([&] {
    for (std::size_t i = seen; i < w.listener->worktree_reads.size(); ++i) {
      if (w.listener->worktree_reads[i].names.contains("linked")) return true;
    }
    return false;
  }));

  repo.git({"worktree", "remove", "--force", linked});
  // Removing the worktree deletes its folders, and the watcher lets go of their watches until the
  // count is back at the start.
  ASSERT_TRUE(w.listener->wait_until([&] { return w.watcher->watch_count() == at_start; }));
}

TEST(RepoWatcher, AWorktreesFolderRemovedAndMadeAgainInOneBurstIsWatchedAgain) {
  TempRepo repo;
  repo.commit("a.txt", "1\n");
  TempDir place;
  const std::string first = (place / "first").string();
  const std::string second = (place / "second").string();
  repo.git({"worktree", "add", "-q", "-b", "one", first});
  // Periods of 200ms and 2s keep the remove and the add below in one burst, so the folder's
  // removal and re-creation are noted together.
  WatchedRepo w(repo, {{200ms, 2s}});
  repo.git({"worktree", "remove", "--force", first});
  repo.git({"worktree", "add", "-q", "-b", "two", second});
  ASSERT_TRUE(w.wait_refreshes(1));
  std::this_thread::sleep_for(100ms);
  const std::size_t seen = w.reads().size();
  testing::run_process({"git", "checkout", "-q", "-b", "three"}, second);
  ASSERT_TRUE(w.listener->wait_until([&] {
    for (std::size_t i = seen; i < w.listener->worktree_reads.size(); ++i) {
      if (w.listener->worktree_reads[i].names.contains("second")) return true;
    }
    return false;
  }));
}

TEST(RepoWatcher, AFolderMissingAtTheStartFailsItWithItsText) {
  TempDir dir;
  const std::string missing = (dir / "gone/.git").string();
  auto started = RepoWatcher::start(missing, std::make_shared<RecordingListener>(),
                                    std::make_shared<std::atomic<bool>>(false));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().code, ErrorCode::path_missing);
  EXPECT_EQ(started.error().message, "Folder not found: " + missing);
  // The message holds only the path, and a detail is set as well.
  EXPECT_TRUE(started.error().detail.has_value());
}

TEST(RepoWatcher, TheWatchLimitIsReportedOnceAndTheRepositoryGoesOn) {
  TempRepo repo;
  repo.commit("a.txt", "1\n");
  RepoWatchOptions options = kFast;
  {
    // Not even the folders there at the start fit: the start fails.
    options.max_watches = 2;
    auto started = RepoWatcher::start((repo / ".git").string(), std::make_shared<RecordingListener>(),
                                      std::make_shared<std::atomic<bool>>(false), options);
    ASSERT_FALSE(started.has_value());
    EXPECT_TRUE(started.error().message.starts_with("Could not watch "));
  }
  // A probe with the fast options gives the watch count at start. Used as the limit, it makes the
  // repository fit exactly, so any new folder does not.
  WatchedRepo probe(repo);
  options.max_watches = probe.watcher->watch_count();
  probe.watcher.reset();
  WatchedRepo w(repo, options);
  // Branches with a slash make folders under refs/heads that no longer fit.
  repo.git({"branch", "feature/one"});
  ASSERT_TRUE(w.listener->wait_until([&] { return !w.listener->live_failures.empty(); }));
  // A second folder that does not fit, which must not be reported again.
  repo.git({"branch", "topic/two"});
  const std::size_t refreshed = w.refreshes();
  // A plain ref adds no folder, so its refresh shows the watcher still works after the failure.
  // The failures are read only once that refresh has come.
  repo.git({"update-ref", "refs/heads/plain", "HEAD"});
  ASSERT_TRUE(w.wait_refreshes(refreshed + 1));
  const auto failures = w.listener->read([&] { return w.listener->live_failures; });
  ASSERT_EQ(failures.size(), 1u);
  // The failure names the folder by its canonical path, so the expected text is built with
  // fs::canonical.
  const std::string dir = fs::canonical(repo / ".git").string() + "/refs/heads/feature";
  EXPECT_EQ(failures[0].message,
            "Live updates are unavailable for this repository: Could not watch " + dir +
                " for changes.");
  EXPECT_EQ(failures[0].code, ErrorCode::io);
  EXPECT_TRUE(w.reported->load());
}

TEST(RepoWatcher, DroppingItStopsItsRequests) {
  TempRepo repo;
  repo.commit("a.txt", "1\n");
  WatchedRepo w(repo);
  auto listener = w.listener;
  w.watcher.reset();
  repo.commit("b.txt", "1\n");
  // Twice the fast options' 200ms period.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(listener->read([&] { return listener->refreshes.size(); }), 0u);
}

TEST(WatchFailure, OnlyTheFirstFailureOfEitherWatcherIsShown) {
  RecordingListener listener;
  std::atomic<bool> reported{false};
  const auto error = CoreError::make(ErrorCode::io, "Could not watch /x for changes.", "why");
  // All three calls share one flag, so only this first one reaches the listener; the tree report
  // that follows is dropped.
  report_live_updates_unavailable(reported, listener, error);
  report_tree_watch_unavailable(reported, listener, error);
  report_live_updates_unavailable(reported, listener, error);
  ASSERT_EQ(listener.live_failures.size(), 1u);
  EXPECT_TRUE(listener.tree_failures.empty());
  // The live report prefixes the text and keeps the detail.
  EXPECT_EQ(listener.live_failures[0],
            CoreError::make(ErrorCode::io,
                            "Live updates are unavailable for this repository: Could not watch /x "
                            "for changes.",
                            "why"));

  // A fresh flag lets a tree report through. Its text goes in parentheses with the trailing
  // periods dropped, three here. The code becomes io even though path_missing was passed.
  std::atomic<bool> fresh{false};
  report_tree_watch_unavailable(fresh, listener, CoreError::make(ErrorCode::path_missing,
                                                                 "Folder not found: /w...", std::nullopt));
  ASSERT_EQ(listener.tree_failures.size(), 1u);
  EXPECT_EQ(listener.tree_failures[0],
            CoreError::make(ErrorCode::io,
                            "Changes to files are not seen as they happen in this repository "
                            "(Folder not found: /w); they are read when the window comes back to "
                            "the front.",
                            std::nullopt));
}

}  // namespace
}  // namespace vyn::watcher

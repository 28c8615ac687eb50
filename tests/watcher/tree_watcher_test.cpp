/*
 * Runs TreeWatcher over real worktrees and checks which requests reach a RecordingListener: a
 * status read for edits, a refresh when the watched folder goes away, and one tree failure when
 * watches run out. The watcher lists what git ignores through the given GitRunner and watches
 * neither ignored folders nor the git folder, so tests check watch_count as well. Each test writes
 * files, then waits on the listener or sleeps past the debounce periods before counting.
 */
#include "core/watcher/tree_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/git/command_log.h"
#include "core/watcher/failure.h"
#include "tests/support/fake_git.h"
#include "tests/support/processes.h"
#include "tests/support/temp_repo.h"
#include "tests/watcher/recording_listener.h"

namespace vyn::watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RecordingListener;
using testing::TempDir;
using testing::TempRepo;
using testing::write_file;
using Clock = std::chrono::steady_clock;

// Short debounce periods, so that bursts settle within the tests' waits.
TreeWatchOptions fast() {
  TreeWatchOptions options;
  options.debounce = {50ms, 300ms};
  return options;
}

// Owns one running TreeWatcher with the runner, listener and flag it started with. The listener is
// shared, so a test can keep it after dropping the watcher.
struct WatchedTree {
  git::GitRunner runner{git::CommandLog::create()};
  std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
  std::shared_ptr<std::atomic<bool>> reported = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<TreeWatcher> watcher;

  explicit WatchedTree(const fs::path& worktree, TreeWatchOptions options = fast()) {
    auto started = TreeWatcher::start(worktree.string(), runner, listener, reported, options);
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().message);
    if (started) watcher = std::move(*started);
  }
  std::size_t statuses() {
    return listener->read([&] { return listener->statuses.size(); });
  }
  bool wait_statuses(std::size_t n) {
    return listener->wait_until([&] { return listener->statuses.size() >= n; });
  }
  // Waits for the watcher to settle, then says whether a status read was asked for since
  // `before` requests.
  bool asked_after(std::size_t before) {
    // 700ms is more than twice the fast 300ms period, so any request from earlier writes has
    // already arrived.
    std::this_thread::sleep_for(700ms);
    return statuses() > before;
  }
};

TEST(TreeWatcher, AnEditGivesAStatusReadButGitFoldersAndIgnoredPathsDoNot) {
  TempRepo repo;
  write_file(repo / ".gitignore", "build/\n*.log\n");
  repo.commit("src/main.c", "int main;\n");
  fs::create_directories(repo / "build/obj");
  write_file(repo / "src/debug.log", "old");
  WatchedTree w(repo.path());
  write_file(repo / "build/obj/x.o", "x");
  write_file(repo / "build/new.o", "x");
  write_file(repo / "src/debug.log", "x");
  write_file(repo / ".git/scratch", "x");
  repo.git({"update-ref", "refs/heads/other", "HEAD"});
  // Ignored files, a file in .git and a ref update give no status read.
  EXPECT_FALSE(w.asked_after(0));

  write_file(repo / "src/main.c", "int main2;\n");
  ASSERT_TRUE(w.wait_statuses(1));
  EXPECT_FALSE(w.asked_after(1));  // one read for one burst
}

TEST(TreeWatcher, TheWatchedFolderMovedOrDeletedAsksForARefresh) {
  for (const bool moved : {true, false}) {
    SCOPED_TRACE(moved ? "moved" : "deleted");
    TempDir place;
    const fs::path folder = place / "tree";
    write_file(folder / "a.txt", "a");
    WatchedTree w(folder);
    auto refreshes = [&] { return w.listener->read([&] { return w.listener->refreshes.size(); }); };
    write_file(folder / "b.txt", "b");
    ASSERT_TRUE(w.wait_statuses(1));
    EXPECT_EQ(refreshes(), 0u) << "an edit inside is the status read's";
    if (moved) {
      fs::rename(folder, place / "elsewhere");
    } else {
      fs::remove_all(folder);
    }
    // With the root gone, the watcher asks for a refresh rather than a status read.
    EXPECT_TRUE(w.listener->wait_until([&] { return !w.listener->refreshes.empty(); }));
  }
}

TEST(TreeWatcher, NoWatchIsPlacedInsideAnIgnoredFolderOrTheGitFolder) {
  TempRepo repo;
  write_file(repo / ".gitignore", "node_modules/\n");
  repo.commit("src/a/b/c.txt", "1\n");
  for (int i = 0; i < 50; ++i) fs::create_directories(repo / ("node_modules/p" + std::to_string(i) + "/lib"));
  WatchedTree w(repo.path());
  // The worktree, src, src/a and src/a/b.
  EXPECT_EQ(w.watcher->watch_count(), 4u);
  write_file(repo / "node_modules/p3/lib/index.js", "x");
  EXPECT_FALSE(w.asked_after(0));
}

TEST(TreeWatcher, EditingTheIgnoreFileRereadsItAndWatchesWhatIsNoLongerIgnored) {
  TempRepo repo;
  write_file(repo / ".gitignore", "gen/\n");
  repo.commit("a.txt", "1\n");
  fs::create_directories(repo / "gen/sub");
  WatchedTree w(repo.path());
  // Only the root is watched: gen is ignored and .git is never watched.
  EXPECT_EQ(w.watcher->watch_count(), 1u);

  write_file(repo / ".gitignore", "other/\n");
  ASSERT_TRUE(w.wait_statuses(1));
  // Once gen is no longer ignored, gen and gen/sub are watched too, making three.
  ASSERT_TRUE(w.listener->wait_until([&] { return w.watcher->watch_count() == 3u; }));
  const std::size_t before = w.statuses();
  write_file(repo / "gen/sub/f.txt", "x");
  ASSERT_TRUE(w.wait_statuses(before + 1));
}

TEST(TreeWatcher, ANewIgnoredBuildFolderAsksForNothingOnceTheListIsReadAgain) {
  TempRepo repo;
  write_file(repo / ".gitignore", "out/\n");
  repo.commit("a.txt", "1\n");
  TreeWatchOptions options = fast();
  options.batch_limit = 2;  // the build's files overflow into folders, as a big build would
  WatchedTree w(repo.path(), options);
  fs::create_directories(repo / "out/a/b");
  for (int i = 0; i < 10; ++i) write_file(repo / ("out/a/b/f" + std::to_string(i)), "x");
  // The new folders ask for the ignore list to be read again, and once it names out, nothing is
  // asked for.
  EXPECT_FALSE(w.asked_after(0));
  // Its watches were given up once the list named it.
  EXPECT_EQ(w.watcher->watch_count(), 1u);
}

TEST(TreeWatcher, AFullBatchStillEndsInAStatusRead) {
  TempRepo repo;
  repo.commit("a.txt", "1\n");
  fs::create_directories(repo / "d");
  TreeWatchOptions options = fast();
  // Ten files in d overflow the limit of 3 into the folder d. Files at the top have no folder to
  // stand for them and force a rescan, which must still end in a status read.
  options.batch_limit = 3;
  WatchedTree w(repo.path(), options);
  for (int i = 0; i < 10; ++i) write_file(repo / ("d/f" + std::to_string(i)), "x");
  ASSERT_TRUE(w.wait_statuses(1));
  const std::size_t before = w.statuses();
  for (int i = 0; i < 10; ++i) write_file(repo / ("top" + std::to_string(i)), "x");
  ASSERT_TRUE(w.wait_statuses(before + 1));
}

TEST(TreeWatcher, ABurstOfTenThousandWritesEndsInAStatusReadAfterTheLastOne) {
  TempRepo repo;
  repo.commit("a.txt", "1\n");
  WatchedTree w(repo.path());
  for (int d = 0; d < 100; ++d) {
    fs::create_directories(repo / ("d" + std::to_string(d)));
    for (int f = 0; f < 100; ++f) {
      write_file(repo / ("d" + std::to_string(d) + "/f" + std::to_string(f)), "x");
    }
  }
  // Taken after the last write, so only a status read after the whole burst satisfies the wait.
  const auto last_write = Clock::now();
  ASSERT_TRUE(w.listener->wait_until(
      [&] { return !w.listener->statuses.empty() && w.listener->statuses.back() > last_write; },
      60s));
}

TEST(TreeWatcher, StartFailuresCarryTheirTexts) {
  TempDir dir;
  git::GitRunner runner{git::CommandLog::create()};
  auto listener = std::make_shared<RecordingListener>();
  auto reported = std::make_shared<std::atomic<bool>>(false);
  const std::string missing = (dir / "gone").string();
  auto started = TreeWatcher::start(missing, runner, listener, reported);
  ASSERT_FALSE(started.has_value());
  // The detail's text is not fixed, so the expected error reuses the actual detail and the line
  // below checks only that it is present.
  EXPECT_EQ(started.error(), CoreError::make(ErrorCode::path_missing, "Folder not found: " + missing,
                                             started.error().detail));
  EXPECT_TRUE(started.error().detail.has_value());

  TempRepo repo;
  repo.commit("a/b/c.txt", "1\n");
  TreeWatchOptions options = fast();
  // The tree a/b needs three watches (the root, a and a/b), so a limit of 2 fails the start.
  options.max_watches = 2;
  started = TreeWatcher::start(repo.path().string(), runner, listener, reported, options);
  ASSERT_FALSE(started.has_value());
  const std::string root = fs::canonical(repo.path()).string();
  EXPECT_EQ(started.error().message, "Could not watch " + root + " for changes.");
  // The failed start did not reach the listener, so the report is made here.
  report_tree_watch_unavailable(*reported, *listener, started.error());
  ASSERT_EQ(listener->tree_failures.size(), 1u);
  EXPECT_EQ(listener->tree_failures[0].message,
            "Changes to files are not seen as they happen in this repository (Could not watch " +
                root + " for changes); they are read when the window comes back to the front.");
}

TEST(TreeWatcher, TheWatchLimitLaterIsReportedOnceAndEditsAreStillSeen) {
  TempRepo repo;
  repo.commit("a/x.txt", "1\n");
  TreeWatchOptions options = fast();
  options.max_watches = 2;  // the worktree and "a"
  WatchedTree w(repo.path(), options);
  // b and c are both new folders past the limit, but only the first failure is reported.
  fs::create_directories(repo / "b");
  fs::create_directories(repo / "c");
  ASSERT_TRUE(w.listener->wait_until([&] { return !w.listener->tree_failures.empty(); }));
  const std::size_t before = w.statuses();
  // Edits in a folder watched before the failure are still seen.
  write_file(repo / "a/x.txt", "2\n");
  ASSERT_TRUE(w.wait_statuses(before + 1));
  // Another folder past the limit, which must not be reported again.
  fs::create_directories(repo / "d");
  std::this_thread::sleep_for(400ms);
  const auto failures = w.listener->read([&] { return w.listener->tree_failures; });
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0].message.starts_with(
      "Changes to files are not seen as they happen in this repository (Could not watch "));
  // Tree failures go only to the tree callback.
  EXPECT_TRUE(w.listener->read([&] { return w.listener->live_failures.empty(); }));
}

TEST(TreeWatcher, DroppingItStopsItsRequests) {
  TempRepo repo;
  repo.commit("a.txt", "1\n");
  WatchedTree w(repo.path());
  auto listener = w.listener;
  w.watcher.reset();
  write_file(repo / "a.txt", "2\n");
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(listener->read([&] { return listener->statuses.size(); }), 0u);
}

TEST(TreeWatcher, DroppingItDuringASlowIgnoreListingEndsItAtOnce) {
  TempDir dir;
  const fs::path marker = dir / "slow";
  const fs::path listing = dir / "listing.pid";
  // Once the marker exists, the fake git writes its process id and then, through exec, sleeps
  // under that same id. Before that it exits at once with no output, so the listing at start is
  // quick.
  testing::FakeGit fake("if [ -e '" + marker.string() + "' ]; then echo $$ > '" +
                        listing.string() + "'; exec sleep 30; fi\n");
  TreeWatchOptions options = fast();
  // A long read limit, so only dropping the watcher can end the slow listing in time.
  options.ignored_read_limit = 60s;
  auto started = TreeWatcher::start(dir.path().string(),
                                    git::GitRunner{git::CommandLog::create()}.with_login_path(
                                        fake.path_value()),
                                    std::make_shared<RecordingListener>(),
                                    std::make_shared<std::atomic<bool>>(false), options);
  ASSERT_TRUE(started.has_value());
  // Making the marker and then editing .gitignore makes the watcher read the ignore list again,
  // this time through the slow fake.
  write_file(marker, "");
  write_file(dir / ".gitignore", "x\n");
  const pid_t git = testing::read_pid(listing);
  ASSERT_GT(git, 0) << "the slow listing never started";
  const auto start = Clock::now();
  // Dropping the watcher must end the listing's git process promptly rather than wait out its 30s
  // sleep.
  started->reset();
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_FALSE(testing::alive(git)) << "the listing's git outlived its watcher";
}

}  // namespace
}  // namespace vyn::watcher

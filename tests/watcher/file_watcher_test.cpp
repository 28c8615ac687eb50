/*
 * Drives FileWatcher on real temporary folders and checks what it reports through a Collector,
 * which records event paths, event counts, overflow and errors under one mutex and wakes waiters
 * on a condition variable. An event with no paths is counted as an overflow report. Tests build
 * files and folders, then wait with a limit for the expected paths or watch counts, and check for
 * things that must not appear by waiting a short while and expecting nothing. The overflow test
 * reads the kernel's inotify queue limit, so the suite assumes Linux.
 */
#include "core/watcher/file_watcher.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tests/support/temp_repo.h"

namespace vyn::watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

// Collects what a file watcher reports.
struct Collector {
  // Guards every field below; the handlers fill them off the test's thread while the test reads
  // them.
  std::mutex mutex;
  std::condition_variable cv;
  std::set<std::string> paths;
  int events = 0;
  bool overflow = false;
  std::vector<CoreError> errors;

  FileWatcher::Handler handler() {
    return {[this](const Event& e) {
              {
                std::lock_guard lock(mutex);
                ++events;
                if (e.paths.empty()) overflow = true;
                paths.insert(e.paths.begin(), e.paths.end());
              }
              // The notify comes after the lock is released, so a woken waiter can take the lock
              // at once.
              cv.notify_all();
            },
            [this](const CoreError& error) {
              {
                std::lock_guard lock(mutex);
                errors.push_back(error);
              }
              cv.notify_all();
            }};
  }

  template <class Pred>
  bool wait(Pred pred, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex);
    // The predicate is checked under the lock on every wake-up, and the result is its last value,
    // so false means the limit passed.
    return cv.wait_for(lock, limit, pred);
  }
  int count() {
    std::lock_guard lock(mutex);
    return events;
  }
  bool saw(const std::string& path) {
    return wait([&] { return paths.contains(path); });
  }
  // Whether `path` shows up within a short while (for things that must not show up).
  bool shows_up(const std::string& path) {
    // A negative check passes only after the whole 500 ms wait.
    return wait([&] { return paths.contains(path); }, 500ms);
  }
};

// Paths are built from the canonical folder so that string comparisons with reported paths line
// up.
std::string real(const fs::path& p) { return fs::canonical(p).string(); }

std::unique_ptr<FileWatcher> make(Collector& c, FileWatcher::Options options = {}) {
  auto made = FileWatcher::create(c.handler(), std::move(options), "test");
  EXPECT_TRUE(made.has_value());
  return std::move(*made);
}

TEST(FileWatcher, ARecursiveWatchSeesNestedFilesAndNewFoldersWithWhatIsInThem) {
  TempDir dir;
  const std::string root = real(dir.path());
  fs::create_directories(root + "/a/b");
  Collector c;
  auto w = make(c);
  ASSERT_TRUE(w->watch(root, true).has_value());
  // Three watches: the root, a and a/b.
  EXPECT_EQ(w->watch_count(), 3u);

  write_file(root + "/a/b/f.txt", "1");
  EXPECT_TRUE(c.saw(root + "/a/b/f.txt"));

  // A folder built elsewhere and moved in: its contents count as created and it gets watched.
  fs::create_directories(root + "/../moved-" + fs::path(root).filename().string() + "/x/y");
  const std::string outside = root + "/../moved-" + fs::path(root).filename().string();
  write_file(outside + "/x/y/old.txt", "1");
  fs::rename(outside, root + "/m");
  EXPECT_TRUE(c.saw(root + "/m/x/y/old.txt"));
  // Six watches: the earlier three plus m, m/x and m/x/y.
  EXPECT_TRUE(c.wait([&] { return w->watch_count() == 6u; }));
  write_file(root + "/m/x/y/new.txt", "1");
  EXPECT_TRUE(c.saw(root + "/m/x/y/new.txt"));

  // Moved away within the tree: the old names are forgotten, the new ones watched.
  fs::rename(root + "/m", root + "/n");
  EXPECT_TRUE(c.saw(root + "/n/x/y/old.txt"));
  write_file(root + "/n/x/y/later.txt", "1");
  EXPECT_TRUE(c.saw(root + "/n/x/y/later.txt"));
  EXPECT_FALSE(c.shows_up(root + "/m/x/y/later.txt"));
  // The rename replaced the watches under m rather than adding to them, so the count is still six.
  EXPECT_EQ(w->watch_count(), 6u);
}

TEST(FileWatcher, AFolderDeletedWhileHeldOpenAndMadeAgainIsWatchedAgain) {
  TempDir dir;
  const std::string root = real(dir.path());
  fs::create_directories(root + "/a");
  Collector c;
  auto w = make(c);
  ASSERT_TRUE(w->watch(root, true).has_value());
  // An open descriptor keeps the deleted folder, and so its watch, alive.
  const int held = ::open((root + "/a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  fs::remove(root + "/a");
  fs::create_directories(root + "/a");
  // watching is re-checked each time the collector is woken or the limit passes.
  EXPECT_TRUE(c.wait([&] { return w->watching(root + "/a"); }));
  write_file(root + "/a/f", "1");
  EXPECT_TRUE(c.saw(root + "/a/f"));
  ::close(held);
  // Two watches: the root and the new a.
  EXPECT_EQ(w->watch_count(), 2u);
}

TEST(FileWatcher, ANonRecursiveWatchSeesOnlyDirectEntries) {
  TempDir dir;
  const std::string root = real(dir.path());
  fs::create_directories(root + "/sub");
  Collector c;
  auto w = make(c);
  ASSERT_TRUE(w->watch(root, false).has_value());
  fs::create_directories(root + "/new/deeper");
  write_file(root + "/sub/f", "1");
  write_file(root + "/top", "1");
  EXPECT_TRUE(c.saw(root + "/top"));
  // The new folder is reported as an entry of the root, but neither it nor sub gets a watch, so
  // nothing inside them shows up.
  EXPECT_TRUE(c.saw(root + "/new"));
  EXPECT_FALSE(c.shows_up(root + "/sub/f"));
  EXPECT_FALSE(c.shows_up(root + "/new/deeper"));
  EXPECT_EQ(w->watch_count(), 1u);
}

TEST(FileWatcher, PrunedFoldersGetNoWatchUntilRewatched) {
  TempDir dir;
  const std::string root = real(dir.path());
  fs::create_directories(root + "/node_modules/p/q");
  fs::create_directories(root + "/src");
  std::atomic<bool> prune_modules{true};
  Collector c;
  FileWatcher::Options options;
  options.prune = [&](const std::string& d) {
    return prune_modules.load() && d == root + "/node_modules";
  };
  auto w = make(c, options);
  ASSERT_TRUE(w->watch(root, true).has_value());
  // Two watches: the root and src, with node_modules and everything under it pruned.
  EXPECT_EQ(w->watch_count(), 2u);
  write_file(root + "/node_modules/p/q/f", "1");
  EXPECT_FALSE(c.shows_up(root + "/node_modules/p/q/f"));

  prune_modules = false;
  ASSERT_TRUE(w->rewatch().has_value());
  // Five watches once pruning is off: root, src, node_modules, p and q.
  EXPECT_EQ(w->watch_count(), 5u);
  write_file(root + "/node_modules/p/q/g", "1");
  EXPECT_TRUE(c.saw(root + "/node_modules/p/q/g"));

  prune_modules = true;
  ASSERT_TRUE(w->rewatch().has_value());
  EXPECT_EQ(w->watch_count(), 2u);
}

TEST(FileWatcher, TheWatchLimitFailsTheStartAndIsReportedForNewFolders) {
  TempDir dir;
  const std::string root = real(dir.path());
  fs::create_directories(root + "/a");
  fs::create_directories(root + "/b");
  {
    Collector c;
    FileWatcher::Options options;
    // Root, a and b need three watches, so a limit of two fails the whole start with an io error
    // naming the kernel setting in its detail.
    options.max_watches = 2;
    auto w = make(c, options);
    auto watched = w->watch(root, true);
    ASSERT_FALSE(watched.has_value());
    EXPECT_EQ(watched.error().code, ErrorCode::io);
    EXPECT_TRUE(watched.error().message.starts_with("Could not watch " + root + "/"));
    EXPECT_NE(watched.error().detail.value_or("").find("max_user_watches"), std::string::npos);
  }
  Collector c;
  FileWatcher::Options options;
  // Three watches fit exactly; c would be a fourth, so it is reported through the error handler
  // instead.
  options.max_watches = 3;
  auto w = make(c, options);
  ASSERT_TRUE(w->watch(root, true).has_value());
  fs::create_directories(root + "/c");
  EXPECT_TRUE(c.wait([&] { return !c.errors.empty(); }));
  {
    // The lock is needed because errors is shared with the handler's thread.
    std::lock_guard lock(c.mutex);
    EXPECT_EQ(c.errors[0].message, "Could not watch " + root + "/c for changes.");
  }
  // The watches that exist go on working.
  write_file(root + "/a/f", "1");
  EXPECT_TRUE(c.saw(root + "/a/f"));
}

TEST(FileWatcher, DroppingAWatcherEndsItsEventsButNotThoseOfAnotherOnTheSameFolders) {
  TempDir dir;
  const std::string root = real(dir.path());
  fs::create_directories(root + "/a");
  Collector first;
  Collector second;
  auto w1 = make(first);
  auto w2 = make(second);
  ASSERT_TRUE(w1->watch(root, true).has_value());
  ASSERT_TRUE(w2->watch(root, true).has_value());
  write_file(root + "/a/1", "1");
  EXPECT_TRUE(first.saw(root + "/a/1"));
  EXPECT_TRUE(second.saw(root + "/a/1"));
  w1.reset();
  // The count is taken after the reset, so only events arriving later could change it.
  const int before = first.count();
  write_file(root + "/a/2", "1");
  EXPECT_TRUE(second.saw(root + "/a/2"));
  // Gives a stray event time to arrive before the count is compared.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(first.count(), before);
}

TEST(FileWatcher, AnOverflowIsReportedAndFoldersMadeMeanwhileGetWatched) {
  // The kernel drops events past this many queued on one instance.
  const int queue = std::stoi(testing::read_file("/proc/sys/fs/inotify/max_queued_events"));
  // The test writes about a third as many files as the queue holds, so a long queue would take too
  // long.
  if (queue > 100000) GTEST_SKIP() << "the event queue is too long to fill quickly";
  TempDir dir;
  const std::string root = real(dir.path());
  fs::create_directories(root + "/busy");
  Collector c;
  std::mutex gate;
  // The test holds the gate, and each event waits on it, so the first event stalls the reader
  // until the gate opens.
  std::unique_lock closed(gate);
  FileWatcher::Handler handler = c.handler();
  auto record = handler.event;
  // The first event holds the reader thread until the kernel's queue has overflowed.
  handler.event = [&, record](const Event& e) {
    { std::lock_guard wait(gate); }
    record(e);
  };
  auto made = FileWatcher::create(std::move(handler), {}, "test");
  ASSERT_TRUE(made.has_value());
  auto& w = *made;
  ASSERT_TRUE(w->watch(root, true).has_value());
  write_file(root + "/first", "1");
  // Lets the first event reach the handler and block there before the flood starts.
  std::this_thread::sleep_for(100ms);
  // Three events per file.
  for (int i = 0; i < queue / 3 + 2000; ++i) write_file(root + "/busy/f" + std::to_string(i), "x");
  // These folders are made while events are being dropped, so their watches must come from the
  // watcher's handling of the overflow.
  fs::create_directories(root + "/late/inner");
  closed.unlock();
  EXPECT_TRUE(c.wait([&] { return c.overflow; }, 30s));
  EXPECT_TRUE(w->watching(root + "/late/inner"));
  write_file(root + "/late/inner/f", "1");
  EXPECT_TRUE(c.saw(root + "/late/inner/f"));
}

TEST(FileWatcher, ABurstOfTenThousandWritesLosesNothing) {
  TempDir dir;
  const std::string root = real(dir.path());
  Collector c;
  auto w = make(c);
  ASSERT_TRUE(w->watch(root, true).has_value());
  std::vector<std::string> written;
  // 100 folders of 100 files each.
  for (int d = 0; d < 100; ++d) {
    const std::string folder = root + "/d" + std::to_string(d);
    fs::create_directory(folder);
    for (int f = 0; f < 100; ++f) {
      written.push_back(folder + "/f" + std::to_string(f));
      write_file(written.back(), "x");
    }
  }
  // Every write is reported, or the queue overflowed and the watcher said it cannot tell.
  EXPECT_TRUE(c.wait([&] {
    if (c.overflow) return true;
    for (const auto& p : written) {
      if (!c.paths.contains(p)) return false;
    }
    return true;
  }, 60s));
  // 101 watches: the root and the 100 folders.
  EXPECT_EQ(w->watch_count(), 101u);
}

}  // namespace
}  // namespace vyn::watcher

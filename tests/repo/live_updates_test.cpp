// The watchers wired into the manager: changes made from outside reach the snapshots by
// themselves, the watchers follow the open, the worktree switch and the close, and their
// failures are told once as the repository's held errors.
#include "core/repo/live_updates.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "core/repo/worktree_switch.h"
#include "tests/repo/manager_fixture.h"
#include "tests/support/fake_git.h"

namespace vyn::repo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempRepo;

bool has_repo_watcher(Repo& r) {
  return r.repo_watcher.with([](watcher::RepoWatcher* w) { return w != nullptr; });
}

std::optional<std::string> watched_tree(Repo& r) {
  return r.tree_watcher.with([](watcher::TreeWatcher* w) -> std::optional<std::string> {
    if (!w) return std::nullopt;
    return w->root();
  });
}

TEST_F(ManagerFixture, ACommitFromOutsideBringsOneRefreshWithTheNewHead) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  const auto r = open_settled(repo.path());
  ASSERT_TRUE(eventually([&] { return watched_tree(*r).has_value(); }));
  const std::size_t reads_before = runs_of("stash");

  // Committed by a git of its own, as from a terminal: a ref, the commit message file, reflogs,
  // objects and lock files all change.
  // Timed from before the commit: git's writes may spread out on a busy machine, and the quiet
  // period then begins within them.
  const auto committing = std::chrono::steady_clock::now();
  repo.git({"commit", "-q", "--allow-empty", "-m", "from outside"});
  const std::string hash = repo.head();
  ASSERT_TRUE(sink->wait_for([&](const auto& events) {
    for (const auto& e : events) {
      if (e.name == "repo-changed" && e.payload["head"]["hash"] == hash) return true;
    }
    return false;
  })) << "no snapshot showed the new commit";
  const auto latency = std::chrono::steady_clock::now() - committing;
  EXPECT_GE(latency, 250ms) << "the burst settles before the refresh";

  // The burst's quiet period, then the background work it started.
  std::this_thread::sleep_for(800ms);
  settle();
  EXPECT_EQ(runs_of("stash") - reads_before, 1u) << "one refresh for the whole commit";
  EXPECT_EQ(r->locked_snapshot().head.hash, hash);
}

bool shows_head(const std::vector<testing::RecordingSink::Event>& events,
                const std::string& hash) {
  for (const auto& e : events) {
    if (e.name == "repo-changed" && e.payload["head"]["hash"] == hash) return true;
  }
  return false;
}

// Deleting the repository's folder takes the watches along; once a refresh finds a repository
// there again, changes from outside show by themselves as before.
TEST_F(ManagerFixture, ARefreshThatFindsTheFolderMadeAgainWatchesItAgain) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  const auto r = open_settled(repo.path());
  ASSERT_TRUE(eventually([&] { return watched_tree(*r).has_value(); }));

  fs::remove_all(repo.path());
  fs::create_directories(repo.path());
  repo.git({"init", "-q", "-b", "main"});
  const std::string remade = repo.commit("b.txt", "b\n");
  // The deletion's own refreshes may still run: the refresh asked for here comes after them.
  settle();
  auto refreshed = refresh(manager, r, true);
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  settle();
  ASSERT_TRUE(eventually([&] { return r->locked_snapshot().head.hash == remade; }))
      << "the new history never showed";
  ASSERT_TRUE(eventually([&] {
    return r->tree_watcher.with([](watcher::TreeWatcher* w) { return w && w->watching_root(); });
  })) << "the working tree is not watched again";

  const std::string outside = repo.commit("c.txt", "c\n");
  EXPECT_TRUE(sink->wait_for([&](const auto& events) { return shows_head(events, outside); }))
      << "a commit from outside never showed by itself";
  const std::uint32_t untracked = r->locked_snapshot().status.untracked;
  repo.write("new.txt", "new\n");
  EXPECT_TRUE(eventually([&] { return r->locked_snapshot().status.untracked == untracked + 1; }))
      << "a new file never showed by itself";
  EXPECT_TRUE(sink->named("repo-error").size() <= 1u)
      << "at most the deletion itself is told, not the return";
}

// The folder deleted and made again, and nobody asks for a refresh: nothing watches the folder
// any more, so its return is looked for, and the new history shows by itself.
TEST_F(ManagerFixture, AFolderMadeAgainIsFollowedWithoutBeingAsked) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  const auto r = open_settled(repo.path());
  ASSERT_TRUE(eventually([&] { return watched_tree(*r).has_value(); }));

  fs::remove_all(repo.path());
  // Made again only once the watcher holds no watch at all and the deletion's burst is over (at
  // most its debounce maximum after the deletion's events): a folder back within that burst is
  // seen by the burst itself. Load can only make the folder come back later.
  ASSERT_TRUE(eventually([&] {
    return r->repo_watcher.with([](watcher::RepoWatcher* w) { return w && w->watch_count() == 0; });
  }, 60s)) << "the deletion never reached the watcher";
  std::this_thread::sleep_for(watcher::kGitDirDebounce.maximum + 500ms);
  settle();
  fs::create_directories(repo.path());
  repo.git({"init", "-q", "-b", "main"});
  const std::string remade = repo.commit("b.txt", "b\n");
  EXPECT_TRUE(sink->wait_for([&](const auto& events) { return shows_head(events, remade); }))
      << "the new history never showed by itself";

  const std::string outside = repo.commit("c.txt", "c\n");
  EXPECT_TRUE(sink->wait_for([&](const auto& events) { return shows_head(events, outside); }))
      << "the folder is not watched again";
}

// A git folder deleted under an open repository: the repository is told to be gone instead of
// showing its old branch and rows as if nothing happened.
TEST_F(ManagerFixture, AGitFolderDeletedUnderTheOpenRepositoryIsToldGone) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  const auto r = open_settled(repo.path());
  ASSERT_TRUE(sink->named("repo-error").empty());

  fs::remove_all(repo.path() / ".git");
  const std::string said = "Could not read the working tree, so uncommitted changes are not "
                           "shown: The repository's git folder " +
                           (repo.path() / ".git").string() + " is gone.";
  EXPECT_TRUE(sink->wait_for([&](const auto& events) {
    for (const auto& e : events) {
      if (e.name == "repo-error" && e.payload["error"]["message"] == said) return true;
    }
    return false;
  })) << "the deletion was never told";
  settle();
  auto refreshed = refresh(manager, r, true);
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().message,
            "The repository's git folder " + (repo.path() / ".git").string() + " is gone.");
  settle();
  EXPECT_EQ(sink->named("repo-error").size(), 1u) << "told once";
}

// The whole repository deleted while a linked worktree is active: the gone git folder is told,
// and the reads come to rest instead of handing the gone worktree to each other forever.
TEST_F(ManagerFixture, TheRepositoryDeletedWithALinkedWorktreeActiveIsToldGoneAndSettles) {
  auto repo = std::make_unique<TempRepo>();
  repo->commit("a.txt", "a\n");
  auto elsewhere = std::make_unique<TempDir>();
  const fs::path linked = *elsewhere / "linked";
  repo->git({"worktree", "add", "-q", "-b", "side", linked.string()});
  const auto r = open_settled(linked);
  ASSERT_EQ(r->worktree(), linked.string());
  const fs::path git_dir = repo->path() / ".git";

  elsewhere.reset();
  repo.reset();
  const std::string said = "Could not read the working tree, so uncommitted changes are not "
                           "shown: The repository's git folder " +
                           git_dir.string() + " is gone.";
  EXPECT_TRUE(sink->wait_for([&](const auto& events) {
    for (const auto& e : events) {
      if (e.name == "repo-error" && e.payload["error"]["message"] == said) return true;
    }
    return false;
  })) << "the deletion was never told";
  EXPECT_TRUE(manager->wait_idle(10s)) << "the reads never came to rest";
  auto refreshed = refresh(manager, r, true);
  ASSERT_FALSE(refreshed);
  EXPECT_TRUE(manager->wait_idle(10s)) << "a refresh set the reads going again";
}

// A worktree moved by `git worktree move` while its watch begins: the watch cannot be placed on
// a folder that went on purpose, which is no failure to tell. The move is told as the worktree
// being gone, and the watch follows the main worktree.
TEST_F(ManagerFixture, AWorktreeMovedWhileItsWatchBeginsIsToldGoneWithoutAWatchFailure) {
  TempRepo repo;
  TempDir elsewhere;
  repo.commit("a.txt", "a\n");
  const fs::path linked = elsewhere / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  TempDir gates;
  // The ignore listing comes first in a watch's start: holding it holds the start there.
  testing::FakeGit fake(testing::held_subcommand_script(gates.path(), "ls-files", "listings"));
  auto held = make_manager(git::GitRunner(log).with_login_path(fake.path_value()), sink);
  testing::write_file(gates / "hold", "");
  testing::RemovedAtExit gate(gates / "hold");
  auto opened = held->open(linked.string(), true, true);
  ASSERT_TRUE(opened);
  const std::shared_ptr<Repo> r = *held->get(opened->snapshot.repo_id);
  ASSERT_TRUE(eventually([&] { return testing::lines_in(gates / "listings") >= 1; }))
      << "the watch never began";

  repo.git({"worktree", "move", linked.string(), (elsewhere / "moved").string()});
  fs::remove(gates / "hold");
  const std::string said = "The active worktree " + linked.string() +
                           " is gone, so vyn works in the main worktree " +
                           repo.path().string() + " now.";
  EXPECT_TRUE(sink->wait_for([&](const auto& events) {
    for (const auto& e : events) {
      if (e.name == "repo-error" && e.payload["error"]["message"] == said) return true;
    }
    return false;
  })) << "the move was never told";
  ASSERT_TRUE(eventually([&] { return watched_tree(*r) == repo.path().string(); }))
      << "the watch never moved to the main worktree";
  ASSERT_TRUE(held->wait_idle(30s));
  // A status read that began before the move may still say the folder went; what must not be
  // said is that changes are not watched.
  for (const auto& e : sink->named("repo-error")) {
    EXPECT_FALSE(e.payload["error"]["message"].get<std::string>().starts_with(
        "Changes to files are not seen"))
        << e.payload["error"]["message"];
  }
}

TEST_F(ManagerFixture, AFileSavedInTheWorktreeIsCountedByTheNextStatus) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  const auto r = open_settled(repo.path());
  ASSERT_TRUE(eventually([&] { return watched_tree(*r).has_value(); }));
  repo.write("new.txt", "n\n");
  EXPECT_TRUE(eventually([&] { return r->locked_snapshot().status.untracked == 1; }));
}

// A folder inside the worktree whose path is longer than PATH_MAX: git still reads the tree,
// but no watch can be placed on it. Made and removed without ever naming the whole path.
class TooDeepToWatch {
 public:
  explicit TooDeepToWatch(const fs::path& top) : top_(top) {
    fs::create_directory(top);
    int fd = ::open(top.c_str(), O_DIRECTORY | O_CLOEXEC);
    const std::string name(250, 'd');
    for (int depth = 0; fd >= 0 && depth < 18; ++depth) {
      ::mkdirat(fd, name.c_str(), 0755);
      const int next = ::openat(fd, name.c_str(), O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
    }
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
  }
  ~TooDeepToWatch() { testing::run_process({"rm", "-rf", top_.string()}); }
  TooDeepToWatch(const TooDeepToWatch&) = delete;
  TooDeepToWatch& operator=(const TooDeepToWatch&) = delete;

 private:
  fs::path top_;
};

TEST_F(ManagerFixture, WithoutAWorkingTreeWatchAFocusGainReadsTheActiveWorktree) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  TooDeepToWatch deep(repo / "deep");
  const auto r = open_settled(repo.path());
  const auto errors = sink->named("repo-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].payload["error"]["message"].get<std::string>().starts_with(
      "Changes to files are not seen as they happen in this repository ("));
  EXPECT_FALSE(watched_tree(*r).has_value());
  ASSERT_EQ(r->locked_snapshot().status.changed, 0u);

  // An edit no watcher sees; the message promises it is read when the window comes back.
  repo.write("a.txt", "edited\n");
  manager->set_window_focused(false);
  manager->set_window_focused(true);
  EXPECT_TRUE(eventually([&] { return r->locked_snapshot().status.changed == 1; }));
  settle();
}

TEST_F(ManagerFixture, TheWatchersFollowTheSwitchAndStopAtTheClose) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  TempDir place;
  const fs::path linked = place / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  const auto r = open_settled(repo.path());
  ASSERT_TRUE(has_repo_watcher(*r));
  ASSERT_TRUE(eventually([&] { return watched_tree(*r).has_value(); }));
  EXPECT_EQ(*watched_tree(*r), fs::canonical(repo.path()).string());

  ASSERT_TRUE(activate_worktree(manager, r, fs::canonical(linked).string(), true));
  EXPECT_TRUE(eventually([&] { return watched_tree(*r) == fs::canonical(linked).string(); }));

  settle();
  ASSERT_TRUE(manager->close(r->id));
  EXPECT_FALSE(has_repo_watcher(*r));
  EXPECT_FALSE(watched_tree(*r).has_value());
  const std::size_t events = sink->events().size();
  repo.commit("b.txt", "b\n");
  testing::write_file(linked / "c.txt", "c\n");
  std::this_thread::sleep_for(1s);
  settle();
  EXPECT_EQ(sink->events().size(), events) << "a closed repository hears nothing";
}

TEST_F(ManagerFixture, WatcherFailuresAreHeldOnceAsTheirKinds) {
  struct Case {
    const char* name;
    std::size_t repo_watches;
    std::size_t tree_watches;
    std::string message;  // of the one "repo-error", with {} for the canonical folder
  };
  const std::vector<Case> cases = {
      {"the git directory", 0, 1000,
       "Live updates are unavailable for this repository: Could not watch {}/.git for changes."},
      {"the working tree", 1000, 0,
       "Changes to files are not seen as they happen in this repository (Could not watch {} "
       "for changes); they are read when the window comes back to the front."},
      {"both: only the first is told", 0, 0,
       "Live updates are unavailable for this repository: Could not watch {}/.git for changes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    repo.commit("a.txt", "a\n");
    LiveUpdateOptions options;
    options.repo.max_watches = c.repo_watches;
    options.tree.max_watches = c.tree_watches;
    manager->set_live_updates(options);
    const std::size_t before = sink->named("repo-error").size();
    // Not adopted yet: the errors are held until the tab exists.
    const Opened opened = open(repo.path(), /*adopt=*/false);
    wait_loaded(opened.snapshot.repo_id);
    settle();
    EXPECT_EQ(sink->named("repo-error").size(), before);
    const auto r = repo_ptr(opened.snapshot.repo_id);
    r->adopt(*sink);
    const auto errors = sink->named("repo-error");
    ASSERT_EQ(errors.size(), before + 1);
    std::string want = c.message;
    want.replace(want.find("{}"), 2, fs::canonical(repo.path()).string());
    EXPECT_EQ(errors.back().payload["error"]["message"], want);
    EXPECT_EQ(errors.back().payload["repoId"], r->id);
    ASSERT_TRUE(manager->close(r->id));
  }
}

}  // namespace
}  // namespace vyn::repo

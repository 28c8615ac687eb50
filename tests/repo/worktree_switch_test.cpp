/*
 * Tests switching the active worktree: publishing its status, waiting for that status up to a
 * limit, and falling back when the active worktree disappears. They also cover refusing
 * overlapping switches and remembering the choice per repository root. Linked and Bare build a
 * main or bare repository with linked worktrees, and MapMemory records what the manager asks to
 * remember. Several tests hold a repository's queue (idle_queue, switch_queue or op_queue) to fix
 * the order of a switch and other work. They then check the snapshot, the repo-changed and
 * repo-error events in the sink, and the remembered worktree.
 */
#include "core/repo/worktree_switch.h"

#include <gtest/gtest.h>

#include "tests/repo/manager_fixture.h"
#include "tests/support/fake_git.h"

namespace vyn::repo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempRepo;

// A WorktreeMemory kept in a map keyed by repository root. The mutex guards it because tests poll
// it with eventually while the manager's writes arrive later.
class MapMemory : public WorktreeMemory {
 public:
  std::optional<std::string> remembered(const std::string& root) override {
    std::lock_guard lock(mutex_);
    auto it = stored_.find(root);
    // A root never written and a root stored as nullopt both come back as nullopt here. stored()
    // tells them apart.
    return it == stored_.end() ? std::nullopt : it->second;
  }
  void remember(const std::string& root, const std::optional<std::string>& worktree) override {
    std::lock_guard lock(mutex_);
    stored_[root] = worktree;
    // Counts every call, including ones that store the same value, so tests can wait for the n-th
    // write.
    ++writes_;
  }
  // The outer nullopt means the root was never written. An inner nullopt means it was stored as no
  // choice.
  std::optional<std::optional<std::string>> stored(const std::string& root) const {
    std::lock_guard lock(mutex_);
    auto it = stored_.find(root);
    if (it == stored_.end()) return std::nullopt;
    return it->second;
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::optional<std::string>> stored_;
  int writes_ = 0;
};

struct Linked {
  TempRepo repo;
  TempDir elsewhere;
  fs::path linked = elsewhere / "linked";
  Linked() {
    repo.commit("a.txt", "a\n");
    // Branch side is created from main's only commit, so the linked worktree starts clean.
    repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  }
};

TEST_F(ManagerFixture, ASwitchPublishesTheNewWorktreeWithItsStatus) {
  Linked l;
  testing::write_file(l.linked / "new.txt", "n\n");
  const auto r = open_settled(l.repo.path());
  // A 20 s wait is far longer than the status read needs, so the switch gets the status in hand.
  manager->set_limits({.switch_status_wait = 20s});

  // The idle queue is held across the switch and released only once it has returned.
  auto queue = idle_queue(*r);
  ASSERT_TRUE(queue);
  auto switched = activate_worktree(manager, r, l.linked.string(), true);
  queue->release();
  ASSERT_TRUE(switched) << switched.error().message;
  EXPECT_EQ(switched->active_worktree, l.linked.string());
  EXPECT_EQ(switched->head.branch, "side");
  // The status read ran during the switch: parked, then taken by it.
  EXPECT_EQ(switched->status.untracked, 1u);
  const auto active = entry_at(*switched, l.linked);
  ASSERT_TRUE(active && active->active);
  ASSERT_TRUE(active->status.has_value());
  EXPECT_EQ(active->status->untracked, 1u);
  // What the worktree left behind is kept for its entry.
  const auto left = entry_at(*switched, l.repo.path());
  ASSERT_TRUE(left && left->status.has_value());
  // The main worktree, now inactive, keeps the clean status it had when active.
  EXPECT_EQ(left->status->untracked, 0u);
  // The last repo-changed event carries the switch's own sequence number.
  EXPECT_EQ(sink->named("repo-changed").back().payload["seq"], switched->seq);
  // Once the switch returns, neither the switching flag nor a parked status may remain.
  EXPECT_FALSE(r->read_slot([](const Slot& s) { return s.switching || s.parked_status; }));
  settle();
  EXPECT_EQ(r->worktree(), l.linked.string());
}

TEST_F(ManagerFixture, ASwitchWaitsForTheStatusNoLongerThanItsLimit) {
  Linked l;
  testing::write_file(l.linked / "new.txt", "n\n");
  TempDir gates;
  const std::string dir = gates.path().string();
  // The wrapper makes every status run wait for as long as the hold file exists, polling every 20
  // ms.
  testing::FakeGit fake(
      "for a in \"$@\"; do if [ \"$a\" = status ]; then\n"
      "  while [ -e '" + dir + "/hold' ]; do sleep 0.02; done; break\n"
      "fi; done\nexec /usr/bin/git \"$@\"");
  auto held = make_manager(git::GitRunner(log).with_login_path(fake.path_value()), sink);
  held->set_limits({.switch_status_wait = 300ms});
  auto opened = held->open(l.repo.path().string(), true, true);
  ASSERT_TRUE(opened);
  const std::shared_ptr<Repo> r = *held->get(opened->snapshot.repo_id);
  ASSERT_TRUE(held->wait_idle(30s));

  // Creating the hold file before the switch makes its status read hang.
  testing::write_file(gates / "hold", "");
  auto queue = idle_queue(*r);
  const auto start = std::chrono::steady_clock::now();
  auto switched = activate_worktree(held, r, l.linked.string(), true);
  const auto took = std::chrono::steady_clock::now() - start;
  queue->release();
  ASSERT_TRUE(switched);
  // At least the 300 ms limit passed, and less than 10 s: the limit, not the status, ended the
  // wait.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 10s) << "the status read still hangs: only the limit ended the wait";
  EXPECT_EQ(switched->active_worktree, l.linked.string());
  // A default StatusSummary, since no status had arrived.
  EXPECT_EQ(switched->status, git::status::StatusSummary{}) << "no status in hand yet";
  EXPECT_FALSE(entry_at(*switched, l.linked)->status.has_value()) << "shown as unknown";

  // The late status read then applies its result.
  fs::remove(gates / "hold");
  ASSERT_TRUE(held->wait_idle(30s));
  const Snapshot later = r->locked_snapshot();
  EXPECT_EQ(later.status.untracked, 1u);
  ASSERT_TRUE(entry_at(later, l.linked)->status.has_value());
  // The late result is published with its own repo-changed event, whose seq matches the final
  // snapshot.
  EXPECT_EQ(sink->named("repo-changed").back().payload["seq"], later.seq);
}

TEST_F(ManagerFixture, RemovingTheActiveLinkedWorktreeFallsBackToTheMainWorktree) {
  Linked l;
  auto memory = std::make_shared<MapMemory>();
  manager->set_memory(memory);
  const auto r = open_settled(l.linked);
  ASSERT_EQ(r->worktree(), l.linked.string());
  // The open wrote the linked worktree as the root's choice: one write.
  ASSERT_TRUE(eventually([&] { return memory->writes() == 1; }));
  EXPECT_EQ(memory->stored(l.repo.path().string()),
            std::optional<std::string>(l.linked.string()));

  // The folder is deleted, but git still lists the worktree.
  fs::remove_all(l.linked);
  auto refreshed = refresh(manager, r, true);
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  settle();
  EXPECT_EQ(refreshed->active_worktree, l.repo.path().string());
  EXPECT_EQ(r->worktree(), l.repo.path().string());
  const auto errors = sink->named("repo-error");
  // One refresh gives exactly one error, whose code and message name both paths.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload["error"]["code"], "path_missing");
  EXPECT_EQ(errors[0].payload["error"]["message"],
            "The active worktree " + l.linked.string() + " is gone, so vyn works in the main "
            "worktree " + l.repo.path().string() + " now.");
  // The fallback causes a second write, which stores nullopt for the main worktree.
  ASSERT_TRUE(eventually([&] { return memory->writes() == 2; }));
  const auto stored = memory->stored(l.repo.path().string());
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, std::nullopt) << "the main worktree is remembered as no choice";
}

TEST_F(ManagerFixture, MovingTheActiveLinkedWorktreeAwayIsNoticedByItself) {
  Linked l;
  const auto r = open_settled(l.linked);
  ASSERT_EQ(r->worktree(), l.linked.string());
  // The move below must happen only after the watcher's root is the linked folder. Otherwise no
  // watch exists yet to notice it.
  ASSERT_TRUE(eventually([&] {
    return r->tree_watcher.with([&](watcher::TreeWatcher* w) {
      return w != nullptr && w->root() == l.linked.string();
    });
  }));

  // Nothing inside the folder changes and git's own folder is untouched: only the watch of
  // the folder itself can tell.
  fs::rename(l.linked, l.elsewhere / "moved");
  const auto moved = std::chrono::steady_clock::now();
  const std::string said = "The active worktree " + l.linked.string() +
                           " is gone, so vyn works in the main worktree " +
                           l.repo.path().string() + " now.";
  ASSERT_TRUE(sink->wait_for([&](const auto& events) {
    for (const auto& e : events) {
      if (e.name == "repo-error" && e.payload["error"]["message"] == said) return true;
    }
    return false;
  })) << "the move was never noticed";
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - moved);
  // Records how long the notice took as a property of the test's result.
  RecordProperty("noticed_after_ms", std::to_string(took.count()));
  EXPECT_EQ(r->worktree(), l.repo.path().string());
  EXPECT_EQ(r->locked_snapshot().active_worktree, l.repo.path().string());
}

TEST_F(ManagerFixture, ASecondSwitchIsToldThatASwitchIsUnderWay) {
  Linked l;
  const auto r = open_settled(l.repo.path());
  // The first hold succeeds, and a second try while it is held gets nothing.
  auto first = switch_queue(*r);
  ASSERT_TRUE(first);
  EXPECT_FALSE(switch_queue(*r));
  // With a switch holding the queue, the refusal is busy and says a switch is under way.
  EXPECT_EQ(switch_refused(*r).code, ErrorCode::busy);
  EXPECT_EQ(switch_refused(*r).message,
            "A worktree switch is under way on this repository. Switch worktrees once it is "
            "done.");
  first->release();

  // An operation holding op_queue also blocks a switch, with a message naming the operation
  // instead.
  auto op = r->op_queue.try_lock_guard();
  ASSERT_TRUE(op);
  EXPECT_FALSE(switch_queue(*r));
  EXPECT_EQ(switch_refused(*r).message,
            "An operation is running or waiting on this repository. Switch worktrees once it is "
            "done.");
  op->release();
  // Once both holds are released, a switch may take the queue.
  EXPECT_TRUE(switch_queue(*r));
}

TEST_F(ManagerFixture, AWorktreeWhoseFactsCannotBeReadAnyMoreIsFoundGoneByTheMainList) {
  Linked l;
  const auto r = open_settled(l.linked);
  // The folder stays, but git no longer knows it as a worktree: the facts read there fails,
  // and the main worktree's list shows the worktree as prunable.
  fs::remove(l.linked / ".git");
  auto refreshed = refresh(manager, r, true);
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  settle();
  EXPECT_EQ(refreshed->active_worktree, l.repo.path().string());
  // The refresh falls back to the main worktree, with one error event.
  ASSERT_EQ(sink->named("repo-error").size(), 1u);
}

TEST_F(ManagerFixture, AGoneWorktreeWaitsWhileAnOperationWaits) {
  Linked l;
  const auto r = open_settled(l.linked);
  fs::remove_all(l.linked);
  // A waiting operation defers the fallback: the refresh answers with the old worktree and reports
  // nothing.
  r->waiting_ops = 1;
  auto answered = refresh(manager, r, true);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->active_worktree, l.linked.string()) << "no switch under an operation";
  EXPECT_TRUE(sink->named("repo-error").empty()) << "and no message";
  r->waiting_ops = 0;
  // With no operation waiting, the same refresh falls back to the main worktree.
  EXPECT_EQ(refresh(manager, r, true)->active_worktree, l.repo.path().string());
  settle();
}

// A bare repository with a commit on main, and linked worktrees added to it.
struct Bare {
  TempRepo source;
  TempDir dir;
  fs::path bare = dir / "bare.git";
  Bare() {
    source.commit("a.txt", "a\n");
    // A bare clone of source: it has main's commit but no working files of its own.
    testing::run_process({"git", "clone", "-q", "--bare", source.path().string(), bare.string()});
  }
  // Adds a linked worktree on a new branch by running git inside the bare repository. ASSERT_EQ
  // stops the test on failure.
  void add(const fs::path& at, const std::string& branch) const {
    auto r = testing::run_process(
        {"git", "-C", bare.string(), "worktree", "add", "-q", "-b", branch, at.string()});
    ASSERT_EQ(r.code, 0) << r.err;
  }
};

TEST_F(ManagerFixture, ABareRepositoryWithoutAnotherWorktreeSaysSoOnce) {
  Bare b;
  const fs::path only = b.dir / "only";
  b.add(only, "one");
  const auto r = open_settled(only);
  // The opened repository's main worktree is the bare one.
  ASSERT_TRUE(r->main_is_bare);
  fs::remove_all(only);

  // Three refreshes find nowhere to go, so the active worktree stays the removed one and one error
  // is reported in total.
  for (int i = 0; i < 3; ++i) {
    auto refreshed = refresh(manager, r, true);
    ASSERT_TRUE(refreshed) << refreshed.error().message;
    EXPECT_EQ(refreshed->active_worktree, only.string()) << "nowhere to go";
  }
  settle();
  const auto errors = sink->named("repo-error");
  ASSERT_EQ(errors.size(), 1u);
  // The code is bare_repo, and the message names both the gone worktree and the bare repository.
  EXPECT_EQ(errors[0].payload["error"]["code"], "bare_repo");
  EXPECT_EQ(errors[0].payload["error"]["message"],
            "The active worktree " + only.string() +
                " is gone, and this repository has no other working tree: " + b.bare.string() +
                " is a bare repository.");
}

TEST_F(ManagerFixture, ABareRepositoryFallsBackToItsFirstLiveLinkedWorktree) {
  Bare b;
  // Added in this order, active is first, pruned second and live third.
  const fs::path active = b.dir / "active", pruned = b.dir / "pruned", live = b.dir / "live";
  b.add(active, "one");
  b.add(pruned, "two");
  b.add(live, "three");
  auto memory = std::make_shared<MapMemory>();
  manager->set_memory(memory);
  const auto r = open_settled(active);
  fs::remove_all(pruned);
  // Pruned is removed too, so the first live linked worktree left is live.
  fs::remove_all(active);

  auto refreshed = refresh(manager, r, true);
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  settle();
  EXPECT_EQ(refreshed->active_worktree, live.string());
  // Head follows the new worktree, reading branch three.
  EXPECT_EQ(refreshed->head.branch, "three");
  const auto errors = sink->named("repo-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload["error"]["message"],
            "The active worktree " + active.string() + " is gone, so vyn works in the worktree " +
                live.string() + " now.");
  // The choice is remembered under the bare repository's path, the root here.
  ASSERT_TRUE(eventually([&] {
    return memory->stored(b.bare.string()) == std::optional<std::string>(live.string());
  }));
}

TEST_F(ManagerFixture, AnOperationSwitchesUnderItsOwnQueueAndAClosedRepositoryRefuses) {
  Linked l;
  const auto r = open_settled(l.repo.path());
  auto queue = r->op_queue.try_lock_guard();  // the operation's own hold
  ASSERT_TRUE(queue);
  // switch_worktree goes ahead while the test holds op_queue, as an operation's own call would.
  ASSERT_TRUE(manager->switch_worktree(r, l.linked.string()));
  EXPECT_EQ(r->locked_snapshot().active_worktree, l.linked.string());
  queue->release();
  settle();

  // Once closed, the repository refuses any switch with unknown_repo and a message naming its id.
  ASSERT_TRUE(manager->close(r->id));
  auto refused = manager->switch_worktree(r, l.repo.path().string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::unknown_repo);
  EXPECT_EQ(refused.error().message, "No open repository has id " + std::to_string(r->id) + ".");
}

TEST(IsCanonical, ComparesTheHintsCanonicalPath) {
  testing::TempDir dir;
  fs::create_directories(dir / "wt");
  fs::create_directory_symlink(dir / "wt", dir / "link");
  // A symlink to the folder and a path with a trailing slash both count as the same canonical
  // path, and another folder does not.
  EXPECT_TRUE(is_canonical(dir / "wt", (dir / "link").string()));
  EXPECT_TRUE(is_canonical(dir / "wt", (dir / "wt").string() + "/"));
  EXPECT_FALSE(is_canonical(dir / "wt", (dir / "other").string()));
}

}  // namespace
}  // namespace vyn::repo

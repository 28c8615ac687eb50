/*
 * Tests how worktree reads fill each worktree entry's unpushed count and status in a repository's
 * snapshot, using real git repositories in temporary folders driven through the manager fixture.
 * Most tests build repositories, open them with open_settled, and trigger reads through
 * worktree_read, refresh_settled or request_worktree_read. They wait with settle, then check the
 * snapshot through entry_at and the git runs counted by runs_of or kept in the log. One test puts
 * a shell wrapper in front of git to measure how many reads overlap, and the last checks
 * remotes_key alone, without a manager.
 */
#include "core/repo/worktree_reads.h"

#include <gtest/gtest.h>

#include "tests/repo/manager_fixture.h"
#include "tests/support/fake_git.h"

namespace vyn::repo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempRepo;

// A repository whose main is pushed to a remote, and a linked worktree on "side" with two
// commits the remote does not have.
struct Pushed {
  TempRepo origin{true};
  // The main worktree, whose main branch is pushed to origin, so its own count is expected to be
  // 0.
  TempRepo repo;
  TempDir elsewhere;
  // The linked worktree lies outside the main worktree's folder, under its own temporary
  // directory.
  fs::path linked = elsewhere / "linked";

  Pushed() {
    repo.commit("a.txt", "a\n");
    repo.git({"remote", "add", "origin", origin.path().string()});
    repo.git({"push", "-q", "origin", "main"});
    // Branch side starts at main's pushed commit, so only the two commits made below are ahead of
    // the remote and its expected count is 2.
    repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
    // Wraps the existing linked folder so commits land on side rather than on main.
    TempRepo in_linked(linked);
    in_linked.commit("b.txt", "b\n");
    in_linked.commit("c.txt", "c\n");
  }
};

TEST_F(ManagerFixture, UnpushedCountsTheBranchWhateverTagOrFileSharesItsName) {
  Pushed p;
  // A tag "side" on a pushed commit, and files named like the branch in the main worktree
  // where the count runs: none may stand in for the branch or make git refuse the count.
  p.repo.git({"tag", "side", "main"});
  // A file named side at the worktree root could be read as a path by a bare "side" argument. The
  // trailing "--" checked below keeps the count from touching it.
  p.repo.write("side", "not a branch\n");
  fs::create_directories(p.repo / "refs" / "heads");
  // This refs/heads/side lives in the working files, not in git's folder, so it must not be taken
  // for the branch.
  p.repo.write("refs/heads/side", "not a branch either\n");
  const auto r = open_settled(p.repo.path());

  const Snapshot s = r->locked_snapshot();
  const auto linked = entry_at(s, p.linked);
  const auto main = entry_at(s, p.repo.path());
  ASSERT_TRUE(linked && main);
  // Side holds b.txt and c.txt beyond what origin has: 2.
  EXPECT_EQ(linked->unpushed, 2u);
  EXPECT_EQ(main->unpushed, 0u);
  ASSERT_TRUE(linked->status.has_value()) << "a worktree other than the active one is read";
  EXPECT_EQ(linked->status->changed, 0u);
  // The two writes above are the main worktree's two untracked entries.
  EXPECT_EQ(main->status->untracked, 2u) << "the active one's status is the status read's";

  bool counted = false;
  // Scans every recorded git run for the side count and checks that it succeeded and ran from the
  // main worktree's folder.
  for (const auto& record : log->query({})) {
    if (record.args == unpushed_args("side")) {
      counted = true;
      EXPECT_EQ(record.exit_code, 0);
      EXPECT_EQ(record.cwd, p.repo.path().string());
    }
  }
  EXPECT_TRUE(counted);
  // The full ref name keeps the tag side from being chosen. The "--" ends the revisions, so the
  // file side is never read as one.
  EXPECT_EQ(unpushed_args("side"), (std::vector<std::string>{"rev-list", "--count",
                                                             "refs/heads/side", "--not",
                                                             "--remotes", "--"}));
}

TEST_F(ManagerFixture, AnUnpushedCountIsReusedUntilTheBranchItsTipOrTheRemoteRefsMove) {
  Pushed p;
  const auto r = open_settled(p.repo.path());
  // Baseline taken after the open has settled, so later differences count only the reads this test
  // triggers.
  const std::size_t counts = runs_of("rev-list");
  // A default GitDirChange with kCountOnly: nothing has moved, so no count should be recomputed.
  worktree_read(manager, r, GitDirChange{}, kCountOnly);
  settle();
  EXPECT_EQ(runs_of("rev-list"), counts) << "nothing moved: the counts are reused";

  // A local commit moves the side branch's tip only: its count alone is computed again.
  TempRepo in_linked(p.linked);
  in_linked.commit("d.txt", "d\n");
  ASSERT_TRUE(refresh_settled(r));
  // One more rev-list: only the side count ran again, and main's count was reused.
  EXPECT_EQ(runs_of("rev-list"), counts + 1);
  EXPECT_EQ(entry_at(r->locked_snapshot(), p.linked)->unpushed, 3u);
  EXPECT_EQ(entry_at(r->locked_snapshot(), p.repo.path())->unpushed, 0u);

  // Pushing the side branch moves the remote refs: every count is computed again.
  in_linked.git({"push", "-q", "origin", "side"});
  ASSERT_TRUE(refresh_settled(r));
  // Two more runs on top of the earlier one (counts + 1 + 2): both worktrees' counts are
  // recomputed after the push.
  EXPECT_EQ(runs_of("rev-list"), counts + 3);
  // Origin now has side, so nothing is ahead of the remote.
  EXPECT_EQ(entry_at(r->locked_snapshot(), p.linked)->unpushed, 0u);
}

TEST_F(ManagerFixture, ALocalCommitInTheActiveWorktreeCountsAgain) {
  Pushed p;
  // Here the linked worktree is the active one, where the read that notices the commit starts.
  const auto r = open_settled(p.linked);
  ASSERT_EQ(entry_at(r->locked_snapshot(), p.linked)->unpushed, 2u);
  // A temporary TempRepo is enough to commit in the linked folder.
  TempRepo(p.linked).commit("d.txt", "d\n");
  ASSERT_TRUE(refresh_settled(r));
  EXPECT_EQ(entry_at(r->locked_snapshot(), p.linked)->unpushed, 3u);
}

TEST_F(ManagerFixture, ADetachedWorktreeHasNoCountAndAGitDirChangeNamesItsWorktree) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  TempDir elsewhere;
  const fs::path linked = elsewhere / "linked";
  // --detach leaves the worktree on no branch, so there is no branch to count against the remote.
  repo.git({"worktree", "add", "-q", "--detach", linked.string()});
  const auto r = open_settled(repo.path());
  const auto entry = entry_at(r->locked_snapshot(), linked);
  ASSERT_TRUE(entry);
  // No branch means no count at all: nullopt, not zero.
  EXPECT_EQ(entry->unpushed, std::nullopt);
  ASSERT_TRUE(entry->status.has_value());

  GitDirChange change;
  change.change = true;
  // Names match worktrees as git names them, by the folder's last part here. The unknown name adds
  // nothing to the expected list, which starts with the main worktree's path.
  change.names = {"linked", "no-such-worktree"};
  EXPECT_EQ(manager->named_worktrees(*r, change),
            (std::vector<std::string>{repo.path().string(), linked.string()}));

  // A named worktree gets a full read even though nothing else points at it.
  testing::write_file(linked / "new.txt", "n\n");
  // The aggregate sets names to {"linked"} and the three flags to false. Being named gives the
  // linked worktree a full read even though the mode asked is only kCountOnly.
  worktree_read(manager, r, GitDirChange{{"linked"}, false, false, false}, kCountOnly);
  settle();
  // The full read saw new.txt, which a count alone would not.
  EXPECT_EQ(entry_at(r->locked_snapshot(), linked)->status->untracked, 1u);
}

TEST_F(ManagerFixture, FocusGainsAskForFullReadsAtMostOncePerThrottle) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  TempDir elsewhere;
  const fs::path linked = elsewhere / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  // With a 1500 ms throttle, the two reads asked at once below must yield one status run.
  manager->set_limits({.focus_reread = 1500ms});
  const auto r = open_settled(repo.path());
  GitDirChange focus;
  // A rescan asked with kFullRead is what the throttle treats as a focus gain.
  focus.rescan = true;

  const std::size_t reads = runs_of("status");
  const auto first = std::chrono::steady_clock::now();
  worktree_read(manager, r, focus, kFullRead);
  worktree_read(manager, r, focus, kFullRead);  // throttled: no second read is even queued
  settle();
  EXPECT_EQ(runs_of("status"), reads + 1) << "the linked worktree's full read, once";
  // A focus gain after the throttle asks again (through the one-shot task this time).
  std::this_thread::sleep_until(first + 1600ms);
  spawn_worktree_reread(manager, r, focus, kFullRead);
  settle();
  EXPECT_EQ(runs_of("status"), reads + 2);
  // A rescan that is no focus gain is never throttled.
  worktree_read(manager, r, focus, kCountOnly);
  settle();
  EXPECT_EQ(runs_of("status"), reads + 3);
}

TEST_F(ManagerFixture, SixWorktreesAreReadAtMostFourAtATime) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  TempDir elsewhere;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "w" + std::to_string(i);
    repo.git({"worktree", "add", "-q", "-b", name, (elsewhere / name).string()});
  }
  // Every worktree read's git marks itself while it runs and notes how many marks it sees. The
  // active worktree's own status read is not a worktree read: it is left out.
  TempDir marks;
  const std::string dir = marks.path().string();
  const std::string main = repo.path().string();
  // The wrapper watches rev-list and status runs, skipping the main worktree's own status. Each
  // watched run drops a mark named by its process id and appends the number of marks present to
  // seen. It holds for 0.3 s so overlapping runs see each other, then removes its mark and runs
  // the real git.
  testing::FakeGit fake(
      "for a in \"$@\"; do case \"$a\" in rev-list|status)\n"
      "  if [ \"$a\" = status ] && [ \"$(pwd -P)\" = '" + main + "' ]; then break; fi\n"
      "  touch '" + dir + "/in.'$$\n"
      "  ls '" + dir + "' | grep -c '^in\\.' >> '" + dir + "/seen'\n"
      "  sleep 0.3\n"
      "  rm -f '" + dir + "/in.'$$\n"
      "  break;;\n"
      "esac; done\n"
      "exec /usr/bin/git \"$@\"");
  // A second manager, whose git is the wrapper, so the fixture's manager stays unaffected.
  auto counted = make_manager(git::GitRunner(log).with_login_path(fake.path_value()), sink);
  auto opened = counted->open(main, true, true);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(counted->wait_idle(60s));

  const std::string seen = testing::read_file(marks / "seen");
  int most = 0, runs = 0;
  std::size_t at = 0;
  // Each line of seen is one watched run's count of marks. most keeps the highest, and runs counts
  // the lines.
  while (at < seen.size()) {
    const std::size_t nl = seen.find('\n', at);
    most = std::max(most, std::stoi(seen.substr(at, nl - at)));
    ++runs;
    at = nl + 1;
  }
  // Six linked worktrees with a count and a status each, plus main's count: 6 * 2 + 1 = 13.
  EXPECT_EQ(runs, 6 * 2 + 1) << "a count and a status per linked worktree, a count for main";
  EXPECT_LE(most, 4);
  EXPECT_GE(most, 2) << "the reads do run side by side";
  const Snapshot s = (*counted->get(opened->snapshot.repo_id))->locked_snapshot();
  for (const auto& entry : s.worktrees) {
    // Every branch starts at main's single commit and nothing is pushed anywhere, so each count is
    // 1.
    EXPECT_EQ(entry.unpushed, 1u) << entry.path << ": no remote, so its one commit counts";
  }
}

TEST_F(ManagerFixture, RequestsForOneWorktreeFoldIntoOnePassOfTheStrongestMode) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  TempDir elsewhere;
  const fs::path linked = elsewhere / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  const auto r = open_settled(repo.path());
  const std::string path = linked.string();
  const std::size_t statuses = runs_of("status");

  // The path's read counts as running: requests only queue.
  {
    // Marking the path as running under the map's mutex makes the requests below only record a
    // mode instead of starting a task.
    std::lock_guard lock(r->worktree_reads_mutex);
    r->worktree_reads[path] = kReadRunning;
  }
  // Count, then full, then count: the recorded mode must end as kFullRead, so a later weaker
  // request never lowers it.
  manager->request_worktree_read(r, path, kCountOnly);
  manager->request_worktree_read(r, path, kFullRead);
  manager->request_worktree_read(r, path, kCountOnly);
  {
    std::lock_guard lock(r->worktree_reads_mutex);
    EXPECT_EQ(r->worktree_reads[path], kFullRead);
    // Clearing the entry lets the next request start a real task.
    r->worktree_reads.erase(path);
  }
  manager->request_worktree_read(r, path, kFullRead);
  settle();
  // The single task made exactly one status run.
  EXPECT_EQ(runs_of("status"), statuses + 1);
  std::lock_guard lock(r->worktree_reads_mutex);
  EXPECT_TRUE(r->worktree_reads.empty()) << "the path leaves the map when its task ends";
}

TEST_F(ManagerFixture, ARemovedWorktreeLosesItsExtras) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  TempDir elsewhere;
  const fs::path linked = elsewhere / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  const auto r = open_settled(repo.path());
  // After the open, the linked worktree has extras, keyed by its path.
  EXPECT_TRUE(r->read_slot([&](const Slot& s) { return s.extras.contains(linked.string()); }));
  repo.git({"worktree", "remove", linked.string()});
  ASSERT_TRUE(refresh_settled(r));
  // After git forgets the worktree and a refresh, its extras are gone.
  EXPECT_FALSE(r->read_slot([&](const Slot& s) { return s.extras.contains(linked.string()); }));
}

TEST(RemotesKey, ChangesWithRemoteBranchesOnly) {
  using git::refs::RefKind;
  using git::refs::RefRecord;
  // One local branch and one remote branch. Only the remote branch's name and commit should shape
  // the key.
  const std::vector<RefRecord> base = {{"main", "1111", {}, 0, 0, RefKind::branch},
                                       {"origin/main", "2222", {}, 0, 0, RefKind::remote_branch}};
  auto moved_local = base;
  moved_local[0].commit = "3333";
  auto tagged = base;
  tagged.push_back({"v1", "4444", {}, 0, 0, RefKind::tag});
  auto pushed = base;
  pushed[1].commit = "5555";
  auto renamed = base;
  renamed[1].name = "upstream/main";
  // A moved local branch and an added tag leave the key unchanged.
  EXPECT_EQ(remotes_key(base), remotes_key(moved_local));
  EXPECT_EQ(remotes_key(base), remotes_key(tagged));
  // A moved or renamed remote branch changes the key, and so does an empty list.
  EXPECT_NE(remotes_key(base), remotes_key(pushed));
  EXPECT_NE(remotes_key(base), remotes_key(renamed));
  EXPECT_NE(remotes_key(base), remotes_key({}));
  // Fields are kept apart: "ab"+"c" is not "a"+"bc".
  EXPECT_NE(remotes_key({{"ab", "c", {}, 0, 0, RefKind::remote_branch}}),
            remotes_key({{"a", "bc", {}, 0, 0, RefKind::remote_branch}}));
}

}  // namespace
}  // namespace vyn::repo

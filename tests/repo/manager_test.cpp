/*
 * Tests of the repository manager over real git, or over a FakeGit script that holds, breaks or
 * replaces single subcommands. The fixture's manager and sink serve most tests; a test that needs
 * another git builds a second manager with make_manager, and the fixture waits for that manager in
 * TearDown. The tests cover how folders map to repository ids, which folders are refused, how
 * history loads are published and superseded, and what a close drops. They also cover the worktree
 * memory's write order, activating a linked worktree, holding errors until adoption, and refusing
 * a close while work is queued.
 */
#include "core/repo/manager.h"

#include <atomic>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "core/repo/loader.h"
#include "tests/repo/manager_fixture.h"

#include "tests/support/fake_git.h"
#include "tests/support/processes.h"
#include "tests/support/recording_sink.h"
#include "tests/support/temp_repo.h"
#include "tests/support/waiting.h"

namespace vyn::repo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::TempRepo;

// Any folder of one repository (a subfolder, a linked worktree) resolves to the same id, whose
// root is always the main worktree. Ids count up from 1 and are not handed out again after a
// close.
TEST_F(ManagerFixture, FoldersOfOneRepositoryShareAnIdAndIdsAreNeverReused) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  fs::create_directories(repo / "sub" / "deeper");
  TempDir elsewhere;
  const fs::path linked = elsewhere / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});

  const Opened first = open(repo.path());
  EXPECT_EQ(first.snapshot.repo_id, 1u);
  EXPECT_EQ(first.snapshot.root_path, repo.path().string());
  EXPECT_EQ(first.snapshot.name, repo.path().filename().string());
  EXPECT_EQ(open(repo / "sub" / "deeper").snapshot.repo_id, 1u);
  EXPECT_EQ(open(linked).snapshot.repo_id, 1u);
  EXPECT_EQ(open(linked).snapshot.root_path, repo.path().string()) << "root is the main worktree";

  TempRepo other;
  other.commit("b.txt", "b\n");
  EXPECT_EQ(open(other.path()).snapshot.repo_id, 2u);
  // After this close the reopen must get 3, not 1: the counter moves on past closed ids.
  ASSERT_TRUE(manager->close(1));
  EXPECT_EQ(open(repo.path()).snapshot.repo_id, 3u);

  // Both get and close of a closed id fail with unknown_repo and the same message.
  auto gone = manager->get(1);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, ErrorCode::unknown_repo);
  EXPECT_EQ(gone.error().message, "No open repository has id 1.");
  EXPECT_EQ(manager->close(1).error().message, "No open repository has id 1.");
}

TEST_F(ManagerFixture, FoldersThatAreNoRepositoryAreRefused) {
  TempDir dir;
  testing::write_file(dir / "file.txt", "x");
  TempRepo bare(true);
  struct Case {
    fs::path path;
    ErrorCode code;
    std::string message;
  };
  // Each refused path, with the error code and message the open must give for it.
  const Case cases[] = {
      {dir / "missing", ErrorCode::path_missing, "Folder not found: " + (dir / "missing").string()},
      {dir / "file.txt", ErrorCode::not_a_repo, "This folder is not a git repository."},
      {dir.path(), ErrorCode::not_a_repo, "This folder is not a git repository."},
      {bare.path(), ErrorCode::bare_repo,
       "This folder is a bare repository, which has no working tree to show."},
  };
  for (const auto& c : cases) {
    auto opened = manager->open(c.path.string(), true, true);
    ASSERT_FALSE(opened) << c.path;
    EXPECT_EQ(opened.error().code, c.code) << c.path;
    EXPECT_EQ(opened.error().message, c.message) << c.path;
  }
  // A missing folder carries no detail, while a folder git refuses carries git's stderr as the
  // detail.
  EXPECT_FALSE(manager->open((dir / "missing").string(), true, true).error().detail.has_value());
  EXPECT_TRUE(manager->open(dir.path().string(), true, true).error().detail.has_value())
      << "git's own text is the detail";
}

TEST_F(ManagerFixture, AGitFolderOpensTheWorkingTreeItBelongsTo) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  TempDir elsewhere;
  const fs::path linked = elsewhere / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});

  // Opening the git folder itself, or any folder inside it, resolves to the working tree it
  // belongs to.
  const Opened main = open(repo / ".git");
  EXPECT_EQ(main.snapshot.root_path, repo.path().string());
  EXPECT_EQ(open(repo / ".git" / "refs").snapshot.repo_id, main.snapshot.repo_id);
  EXPECT_EQ(open(repo / ".git" / "worktrees" / "linked").snapshot.repo_id, main.snapshot.repo_id);
  // The folder under .git/worktrees for a linked worktree activates that worktree, compared here
  // by canonical path.
  EXPECT_EQ(repo_ptr(main.snapshot.repo_id)->worktree(), fs::canonical(linked).string())
      << "a linked worktree's folder in the git folder opens that worktree";

  // A git folder kept apart from its working tree, which its configuration names (as a
  // submodule's git folder does).
  TempDir apart;
  // git init with --separate-git-dir puts the git folder in "store" and the files in "tree".
  // Setting core.worktree then lets the store alone name its tree.
  const auto made = testing::run_process({"git", "init", "-q", "--separate-git-dir",
                                          (apart / "store").string(), (apart / "tree").string()});
  ASSERT_EQ(made.code, 0) << made.err;
  TempRepo tree(apart / "tree");
  tree.git({"config", "core.worktree", "../tree"});
  tree.commit("b.txt", "b\n");
  // The root is compared to the canonical tree path, because it is resolved through the store's
  // configuration.
  EXPECT_EQ(open(apart / "store").snapshot.root_path, fs::canonical(apart / "tree").string());

  // A bare repository keeps its own refusal.
  TempRepo bare(true);
  auto opened = manager->open(bare.path().string(), true, true);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, ErrorCode::bare_repo);
}

// A repository with no commits opens without starting a load: zero rows, branch main, no head
// hash.
TEST_F(ManagerFixture, EmptyAndUnbornRepositories) {
  TempRepo empty;
  const Opened e = open(empty.path());
  EXPECT_FALSE(e.snapshot.loading) << "nothing to load: no load starts";
  EXPECT_EQ(e.snapshot.total_rows, 0u);
  EXPECT_EQ(e.snapshot.head.branch, "main");
  EXPECT_EQ(e.snapshot.head.hash, std::nullopt);

  TempRepo unborn;
  unborn.commit("a.txt", "a\n");
  unborn.commit("b.txt", "b\n");
  // An orphan checkout leaves HEAD unborn while the other branch keeps its two commits. The
  // history still lists them, newest first.
  unborn.git({"checkout", "-q", "--orphan", "fresh"});
  const Opened u = open(unborn.path());
  wait_loaded(u.snapshot.repo_id);
  auto page = manager->rows(u.snapshot.repo_id, 1, 0, 100);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->rows.size(), 2u) << "the other branch's commits, no uncommitted row";
  EXPECT_EQ(page->rows[0].subject, "change b.txt");
}

// Six threads open one repository at once without adopting it. Each thread writes 0 on failure, so
// a failed open also fails the check below.
TEST_F(ManagerFixture, ConcurrentOpensOfOneRepositoryGiveOneRepository) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  std::vector<std::uint32_t> ids(6);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      threads.emplace_back([&, i] {
        auto opened = manager->open(repo.path().string(), false, false);
        ids[i] = opened ? opened->snapshot.repo_id : 0;
      });
    }
  }
  for (auto id : ids) EXPECT_EQ(id, 1u);
  // No second id was handed out, so the racing opens did not each make a repository.
  EXPECT_FALSE(manager->get(2));
}

TEST_F(ManagerFixture, SnapshotsArriveInOrderWhileTheHistoryLoads) {
  TempRepo repo;
  // 3000 commits are enough that the load publishes snapshots while it is still running.
  add_history(repo, 3000);
  const Opened opened = open(repo.path());
  EXPECT_TRUE(opened.snapshot.loading) << "the open does not wait for the history";
  // The end of the load is published just after load_id clears.
  ASSERT_TRUE(sink->wait_for([](const auto& events) {
    return !events.empty() && events.back().name == "repo-changed" &&
           !events.back().payload["loading"].template get<bool>();
  }));

  const auto events = sink->named("repo-changed");
  ASSERT_GE(events.size(), 2u);
  EXPECT_TRUE(events.front().payload["loading"].get<bool>()) << "rows are shown while loading";
  // seq must rise strictly across every repo-changed, from the first loading snapshot to the last.
  std::uint64_t last_seq = 0;
  for (const auto& e : events) {
    EXPECT_GT(e.payload["seq"].get<std::uint64_t>(), last_seq);
    last_seq = e.payload["seq"];
  }
  EXPECT_FALSE(events.back().payload["loading"].get<bool>());
  EXPECT_EQ(events.back().payload["totalRows"], 3000);

  // Asking for 5000 rows from 2990 gives the 10 that exist (3000 − 2990), the last being the
  // oldest commit.
  auto page = manager->rows(opened.snapshot.repo_id, 1, 2990, 5000);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->rows.size(), 10u);
  EXPECT_EQ(page->rows.back().subject, "commit 1");
  // From row 0 the same request is capped at 1000 rows, so one page never returns the whole
  // history.
  EXPECT_EQ(manager->rows(opened.snapshot.repo_id, 1, 0, 5000)->rows.size(), 1000u);

  // Generation 7 was never issued; the current one is 1, so the request is refused as stale
  // instead of answered.
  auto stale = manager->rows(opened.snapshot.repo_id, 7, 0, 10);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().code, ErrorCode::stale_generation);
  EXPECT_EQ(stale.error().message, "rows changed: generation 7 is not the current 1");
}

TEST_F(ManagerFixture, AShortHistoryIsPublishedOnceAtTheEnd) {
  TempRepo repo;
  add_history(repo, 120);
  // The status read the open starts waits until the load has ended, so that every snapshot
  // seen until then is the loader's.
  TempDir gates;
  const std::string dir = gates.path().string();
  // The script scans its arguments: for a status run it waits while the hold file exists and then
  // runs the real git, and any other subcommand runs git straight away.
  testing::FakeGit fake("for a in \"$@\"; do if [ \"$a\" = status ]; then\n"
                        "  while [ -e '" + dir + "/hold' ]; do sleep 0.02; done; break\n"
                        "fi; done\nexec /usr/bin/git \"$@\"");
  testing::write_file(gates / "hold", "");
  // The sink is shared with the fixture, so its events include this manager's.
  auto held = make_manager(git::GitRunner(log).with_login_path(fake.path_value()), sink);
  auto opened = held->open(repo.path().string(), true, true);
  ASSERT_TRUE(opened);
  const std::shared_ptr<Repo> r = *held->get(opened->snapshot.repo_id);
  ASSERT_TRUE(r->load_id.wait_until([](const auto& v) { return !v.has_value(); },
                                    std::chrono::steady_clock::now() + 20s, {}));
  ASSERT_TRUE(sink->wait_for([](const auto& events) { return !events.empty(); }));
  const auto events = sink->named("repo-changed");
  // With status held, the only snapshot is the loader's single final one: a 120-commit history is
  // not published in pages.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].payload["loading"].get<bool>());
  EXPECT_EQ(events[0].payload["totalRows"], 120);
  // The gate is opened only after the checks, so the held status read can end before the manager
  // is waited on.
  fs::remove(gates / "hold");
  EXPECT_TRUE(held->wait_idle(30s));
}

// A git that holds every history read at a gate: the first read waits for "go1", prints the
// whole log, touches "sent1" and then keeps its output open; later reads wait for "go2". A
// wait ends too once the gates' folder is gone, so that no git outlives the test.
std::string gated_log_script(const fs::path& gates) {
  const std::string dir = gates.string();
  // mkdir either creates the folder or fails, so exactly one log run claims "first" and the rest
  // wait on "go2". The first run's exec sleep keeps its stdout open, so the reader does not see
  // the end of the output.
  return "for a in \"$@\"; do if [ \"$a\" = log ]; then\n"
         "  echo $$ >> '" + dir + "/pids'\n"
         "  if mkdir '" + dir + "/first' 2>/dev/null; then\n"
         "    while [ ! -e '" + dir + "/go1' ] && [ -d '" + dir + "' ]; do sleep 0.02; done\n"
         "    /usr/bin/git \"$@\"; touch '" + dir + "/sent1'; exec sleep 600\n"
         "  fi\n"
         "  while [ ! -e '" + dir + "/go2' ] && [ -d '" + dir + "' ]; do sleep 0.02; done\n"
         "  break\n"
         "fi; done\n"
         "exec /usr/bin/git \"$@\"";
}

// The first load has sent its whole output but cannot store it while the slot lock is held, and a
// second load starts inside that lock.
TEST_F(ManagerFixture, ANewerLoadSupersedesTheRunningOne) {
  TempRepo repo;
  add_history(repo, 3000);
  TempDir gates;
  testing::FakeGit fake(gated_log_script(gates.path()));
  auto gated = make_manager(git::GitRunner(log).with_login_path(fake.path_value()), sink);
  auto opened = gated->open(repo.path().string(), true, true);
  ASSERT_TRUE(opened) << opened.error().message;
  const std::shared_ptr<Repo> r = *gated->get(opened->snapshot.repo_id);

  r->write_slot([&](Slot& slot) {
    // The first load's pages reach its appender, which then waits for this lock while the
    // second load starts.
    testing::write_file(gates / "go1", "");
    EXPECT_TRUE(wait_for_file(gates / "sent1"));
    // The pause lets the first load's appender reach the slot lock and block on it before the
    // second load is started.
    std::this_thread::sleep_for(300ms);
    loader::start_load(r, slot, sink);
  });
  // The second load owns load id 2; the first load's pages, arriving after the lock is freed, must
  // be dropped.
  EXPECT_EQ(r->is_loading(), 2u);
  std::this_thread::sleep_for(300ms);
  r->read_slot([](const Slot& slot) {
    EXPECT_EQ(slot.state.row_count(), 0u) << "a page of the superseded load was taken";
    return 0;
  });
  EXPECT_EQ(r->is_loading(), 2u) << "the superseded load never touches load_id";

  // Only the second load's git waits on go2, so rows counted after this come from it alone.
  testing::write_file(gates / "go2", "");
  auto done = r->load_id.wait_until([](const auto& v) { return !v.has_value(); },
                                    std::chrono::steady_clock::now() + 20s, {});
  ASSERT_TRUE(done.has_value());
  ASSERT_TRUE(sink->wait_for([](const auto& events) {
    return !events.empty() && !events.back().payload["loading"].template get<bool>();
  }));
  r->read_slot([](const Slot& slot) {
    // Two loads were started and the final rows are the full 3000 of the second one.
    EXPECT_EQ(slot.load_count, 2u);
    EXPECT_EQ(slot.state.row_count(), 3000u);
    return 0;
  });
  std::uint64_t last_seq = 0;
  for (const auto& e : sink->named("repo-changed")) {
    EXPECT_GT(e.payload["seq"].get<std::uint64_t>(), last_seq);
    last_seq = e.payload["seq"];
  }
}

// A close while the history read is held at its first gate must end the load, kill its git, drop a
// pending model and leave a reopen working.
TEST_F(ManagerFixture, CloseEndsTheLoadAndDropsThePendingModel) {
  TempRepo repo;
  add_history(repo, 50);
  TempDir gates;
  testing::FakeGit fake(gated_log_script(gates.path()));
  auto gated = make_manager(git::GitRunner(log).with_login_path(fake.path_value()), sink);
  auto opened = gated->open(repo.path().string(), true, true);
  ASSERT_TRUE(opened);
  const std::uint32_t id = opened->snapshot.repo_id;
  const std::shared_ptr<Repo> r = *gated->get(id);
  ASSERT_EQ(testing::read_pid(gates / "pids") > 0, true) << "the history read started";
  // Killed before it has claimed the first gate, the read would leave that gate to the
  // reopened repository's load, which would then wait for ever.
  ASSERT_TRUE(wait_for_file(gates / "first"));
  const pid_t reader = testing::read_pid(gates / "pids");
  // A pending model is planted by hand, so the close can be seen to drop it.
  r->write_slot([&](Slot& slot) {
    slot.pending.emplace(slot.state.facts(), slot.state.view(), 0);
    return 0;
  });

  ASSERT_TRUE(gated->close(id));
  r->read_slot([](const Slot& slot) {
    EXPECT_TRUE(slot.closed);
    // load_count reads 2 after the single load the open started, so the close advanced it past the
    // running load.
    EXPECT_EQ(slot.load_count, 2u) << "a late page of the load is refused";
    EXPECT_FALSE(slot.pending.has_value());
    return 0;
  });
  EXPECT_EQ(r->is_loading(), std::nullopt);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Polls for up to 5s for the killed git process to exit.
  while (testing::alive(reader) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(testing::alive(reader)) << "the load's git is killed";
  // The reopened repository's log run finds "first" already made, so it waits on go2 and not go1.
  auto reopened = gated->open(repo.path().string(), true, true);
  ASSERT_TRUE(reopened) << "a new open after the close";
  // Its load waits for the gate: let it end while the gate's folder still exists, or its git
  // would wait on forever.
  testing::write_file(gates / "go2", "");
  EXPECT_TRUE(gated->wait_idle(30s));
  const auto again = *gated->get(reopened->snapshot.repo_id);
  EXPECT_TRUE(again->load_id.wait_until([](const auto& v) { return !v.has_value(); },
                                        std::chrono::steady_clock::now() + 20s, {}));
}

TEST_F(ManagerFixture, ALoadFailingPartWayKeepsItsRowsAndWantsAReload) {
  TempRepo repo;
  add_history(repo, 50);
  // The history read prints its commits and then fails.
  testing::FakeGit fake(
      "for a in \"$@\"; do if [ \"$a\" = log ]; then\n"
      "  /usr/bin/git \"$@\"; echo 'fatal: pack broke' >&2; exit 128\n"
      "fi; done\n"
      "exec /usr/bin/git \"$@\"");
  auto broken = make_manager(git::GitRunner(log).with_login_path(fake.path_value()), sink);
  auto opened = broken->open(repo.path().string(), true, true);
  ASSERT_TRUE(opened);
  const std::shared_ptr<Repo> r = *broken->get(opened->snapshot.repo_id);
  auto done = r->load_id.wait_until([](const auto& v) { return !v.has_value(); },
                                    std::chrono::steady_clock::now() + 20s, {});
  ASSERT_TRUE(done.has_value());
  r->read_slot([](const Slot& slot) {
    // Together with reload_wanted, a part-way failure keeps the rows already read and still asks
    // for a reload.
    EXPECT_EQ(slot.state.row_count(), 50u) << "the commits read before the failure stay";
    EXPECT_TRUE(slot.reload_wanted);
    return 0;
  });
  // The error goes out just before the load's last snapshot.
  ASSERT_TRUE(sink->wait_for([](const auto& events) {
    bool error = false;
    for (const auto& e : events) {
      if (e.name == "repo-error") error = true;
      if (error && e.name == "repo-changed") return true;
    }
    return false;
  }));
  EXPECT_TRUE(broken->wait_idle(30s));
  const auto errors = sink->named("repo-error");
  ASSERT_EQ(errors.size(), 1u);
  // Exactly one error, coded git_failed, and the last snapshot still counts the 50 rows read.
  EXPECT_EQ(errors[0].payload["error"]["code"], "git_failed");
  EXPECT_EQ(sink->named("repo-changed").back().payload["totalRows"], 50);
}

// Throws on snapshots, as a sink that runs out of memory would: on every one, or only on the
// one that ends the load (so that the throw comes after every page was taken).
class ThrowingSink : public testing::RecordingSink {
 public:
  // When only_the_end is true, only a repo-changed whose payload has loading false throws.
  // Otherwise every repo-changed throws, and other events are recorded.
  explicit ThrowingSink(bool only_the_end) : only_the_end_(only_the_end) {}
  void emit(std::string_view name, nlohmann::json payload) override {
    // A thrown snapshot is not recorded, so the recorder only holds what got through.
    if (name == "repo-changed" && (!only_the_end_ || payload["loading"] == false)) {
      throw std::runtime_error("sink broke");
    }
    RecordingSink::emit(name, std::move(payload));
  }

 private:
  bool only_the_end_;
};

TEST_F(ManagerFixture, AThrowDuringTheLoadEndsItAsAFailedLoad) {
  TempRepo repo;
  add_history(repo, 3000);
  // Each mode gets a fresh manager over real git with its own throwing sink, so the error counts
  // do not mix.
  for (const bool only_the_end : {false, true}) {
    SCOPED_TRACE(only_the_end ? "the end throws" : "every snapshot throws");
    auto throwing = std::make_shared<ThrowingSink>(only_the_end);
    auto fragile = make_manager(git::GitRunner(log), throwing);
    auto opened = fragile->open(repo.path().string(), true, true);
    ASSERT_TRUE(opened);
    const std::shared_ptr<Repo> r = *fragile->get(opened->snapshot.repo_id);
    ASSERT_TRUE(throwing->wait_for([](const auto& events) {
      for (const auto& e : events) {
        if (e.name == "repo-error") return true;
      }
      return false;
    })) << "no error told";
    // The throw must still clear load_id and leave reload_wanted set, as a git failure would.
    EXPECT_FALSE(r->load_id.get().has_value()) << "the load still shows as running";
    EXPECT_TRUE(r->read_slot([](const Slot& slot) { return slot.reload_wanted; }));
    const auto errors = throwing->named("repo-error");
    ASSERT_EQ(errors.size(), 1u);
    // The task error carries a generic message and the exception's text as its detail.
    EXPECT_EQ(errors[0].payload["error"]["message"], "The task failed");
    EXPECT_EQ(errors[0].payload["error"]["detail"], "sink broke");
    EXPECT_TRUE(fragile->wait_idle(30s));
  }
}

TEST_F(ManagerFixture, RowsReplyStartsAtMostAtTheRowCount) {
  TempRepo repo;
  add_history(repo, 5);
  const std::uint32_t id = open(repo.path()).snapshot.repo_id;
  wait_loaded(id);
  // Each start is clamped to the 5 rows: 6 and 4294967295 give 5, while 0, 3 and 5 stay as they
  // are.
  for (const std::uint32_t start : {0u, 3u, 5u, 6u, 4294967295u}) {
    auto page = manager->rows(id, 1, start, 10);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->start, std::min(start, 5u)) << start;
  }
}

TEST_F(ManagerFixture, APathWithANulIsAMissingFolder) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  // The 11 bytes appended are a NUL followed by "/elsewhere", so the path string keeps text past
  // the NUL.
  const std::string path = repo.path().string() + std::string("\0/elsewhere", 11);
  auto opened = manager->open(path, true, true);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, ErrorCode::path_missing);
  // The whole string, NUL and all, is echoed in the message, and no git command was run for it.
  EXPECT_EQ(opened.error().message, "Folder not found: " + path);
  EXPECT_TRUE(log->query({}).empty()) << "nothing ran";
}

TEST_F(ManagerFixture, AFolderOfAnotherOwnerNamesSafeDirectory) {
  TempDir dir;
  // The fake git refuses every command with git's ownership message, built from $PWD, and exits
  // 128.
  testing::FakeGit fake(
      "echo \"fatal: detected dubious ownership in repository at '$PWD'\" >&2; exit 128");
  auto refused = make_manager(git::GitRunner(log).with_login_path(fake.path_value()), sink);
  auto opened = refused->open(dir.path().string(), true, true);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, ErrorCode::git_failed);
  EXPECT_EQ(opened.error().message,
            "Git will not open this repository because its folder belongs to another user. "
            "Git's message below gives the command that marks it as safe (safe.directory).");
  // The detail is the fake's stderr as written. $PWD expands to the folder, so the run took place
  // in that folder.
  EXPECT_EQ(opened.error().detail,
            "fatal: detected dubious ownership in repository at '" + dir.path().string() + "'\n");
}

// A worktree memory whose first write is slow, as a store on a busy disk would be.
class SlowMemory : public WorktreeMemory {
 public:
  std::optional<std::string> remembered(const std::string& root) override {
    std::lock_guard lock(mutex_);
    auto it = stored_.find(root);
    return it == stored_.end() ? std::nullopt : it->second;
  }
  void remember(const std::string& root, const std::optional<std::string>& worktree) override {
    // Only the first call sees fetch_add return 0, so only it sleeps 300ms before taking the lock.
    // A later write can therefore be stored before it.
    if (writes_started_.fetch_add(1) == 0) std::this_thread::sleep_for(300ms);
    std::lock_guard lock(mutex_);
    stored_[root] = worktree;
    writes_.push_back(worktree);
  }
  std::vector<std::optional<std::string>> writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  // The outer nullopt means the root was never remembered; an inner nullopt is a remembered main
  // worktree.
  std::optional<std::optional<std::string>> stored(const std::string& root) const {
    std::lock_guard lock(mutex_);
    auto it = stored_.find(root);
    if (it == stored_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::atomic<int> writes_started_{0};
  mutable std::mutex mutex_;
  std::map<std::string, std::optional<std::string>> stored_;
  std::vector<std::optional<std::string>> writes_;
};

// Opening the main worktree writes exactly one entry, and that entry is nullopt rather than a
// path.
TEST_F(ManagerFixture, TheMainWorktreeIsRememberedAsNoChoice) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  auto memory = std::make_shared<SlowMemory>();
  manager->set_memory(memory);
  open(repo.path(), true, true);
  ASSERT_TRUE(testing::poll_until([&] { return !memory->writes().empty(); }));
  ASSERT_EQ(memory->writes().size(), 1u);
  EXPECT_EQ(memory->writes()[0], std::nullopt);
}

TEST_F(ManagerFixture, AnOlderRememberedWorktreeNeverLandsAfterANewerOne) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  TempDir elsewhere;
  const fs::path linked = elsewhere / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  auto memory = std::make_shared<SlowMemory>();
  manager->set_memory(memory);

  // This open's memory write is the slow first one; the linked open after the close writes the
  // newer value.
  const std::uint32_t id = open(repo.path(), true, true).snapshot.repo_id;  // the slow write
  ASSERT_TRUE(manager->close(id));
  open(linked, true, true);
  const auto newer = std::optional<std::string>(linked.string());
  ASSERT_TRUE(testing::poll_until([&] { return memory->stored(repo.path().string()) == newer; }));
  // Room for the slow older write to land wrongly on top.
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(memory->stored(repo.path().string()), newer);
}

TEST_F(ManagerFixture, ALinkedWorktreeOfAnOpenRepositoryBecomesActiveUnlessAnOperationRuns) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  TempDir elsewhere;
  const fs::path linked = elsewhere / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  auto memory = std::make_shared<SlowMemory>();
  manager->set_memory(memory);
  const std::uint32_t id = open(repo.path()).snapshot.repo_id;
  const std::shared_ptr<Repo> r = repo_ptr(id);

  {
    auto queue = r->op_queue.try_lock_guard();
    ASSERT_TRUE(queue);
    const Opened busy = open(linked);
    EXPECT_EQ(busy.opened_worktree, linked.string()) << "named as not activated";
    EXPECT_EQ(busy.snapshot.active_worktree, repo.path().string());
  }
  // A queued operation counted in waiting_ops blocks the switch the same way the held lock does.
  r->waiting_ops = 1;
  EXPECT_EQ(open(linked).opened_worktree, linked.string()) << "an operation waits";
  r->waiting_ops = 0;

  // With the queue free and nothing waiting, the linked worktree becomes active, its branch shows
  // and the choice is written to memory.
  const Opened again = open(linked);
  EXPECT_EQ(again.opened_worktree, std::nullopt);
  EXPECT_EQ(again.snapshot.active_worktree, linked.string());
  EXPECT_EQ(again.snapshot.head.branch, "side") << "the facts are the linked worktree's";
  EXPECT_EQ(r->worktree(), linked.string());
  EXPECT_TRUE(eventually([&] {
    return memory->stored(repo.path().string()) == std::optional<std::string>(linked.string());
  })) << "the activation is remembered";
}

TEST_F(ManagerFixture, HeldErrorsAreSentOnAdoptionInKindOrder) {
  TempRepo repo;
  const std::string first = repo.commit("a.txt", "a\n");
  repo.commit("b.txt", "b\n");
  // A missing commit breaks the history read; a stash ref naming a missing object breaks the
  // stash list. Neither stops the open.
  fs::remove(repo / ".git" / "objects" / first.substr(0, 2) / first.substr(2));
  testing::write_file(repo / ".git" / "refs" / "stash", std::string(40, '1') + "\n");

  // Opened without adopting: the load's and the stash list's errors are held back, not sent.
  const Opened background = open(repo.path(), false, false);
  wait_loaded(background.snapshot.repo_id);
  settle();
  EXPECT_TRUE(sink->named("repo-error").empty()) << "held until a tab adopts the repository";

  // Adopting sends the two held errors, the history load's first and then the stash list's.
  open(repo.path(), true, false);
  const auto errors = sink->named("repo-error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].payload["repoId"], 1);
  EXPECT_EQ(errors[0].payload["error"]["code"], "git_failed") << "history load (kind 0) first";
  EXPECT_EQ(errors[1].payload["error"]["message"].get<std::string>().rfind(
                "Could not read the stashes, so none are shown: ", 0),
            0u);
  // A second adopting open sends nothing new: held errors are sent once.
  open(repo.path(), true, false);
  EXPECT_EQ(sink->named("repo-error").size(), 2u);
}

TEST_F(ManagerFixture, CloseIsRefusedWhileTheQueueIsHeldOrAwaited) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  const std::uint32_t id = open(repo.path()).snapshot.repo_id;
  auto r = manager->get(id);
  ASSERT_TRUE(r);
  const std::shared_ptr<Repo> held = *r;

  // Setting waiting_ops alone is enough to refuse the close with the operation message.
  held->waiting_ops = 1;
  EXPECT_EQ(manager->close(id).error().message,
            "An operation is running on this repository. Close it once the operation is done.");
  held->waiting_ops = 0;

  auto queue = held->op_queue.try_lock_guard();
  ASSERT_TRUE(queue);
  EXPECT_EQ(manager->close(id).error().code, ErrorCode::busy);
  // With the queue still held, a deferred fetch changes the refusal to the fetch message.
  held->fetch_deferred = true;
  EXPECT_EQ(manager->close(id).error().message,
            "A fetch is running on this repository. Close it once the fetch is done.");
  // Both the lock and the fetch flag must be cleared before the close can succeed and mark the
  // slot closed.
  queue->release();
  held->fetch_deferred = false;

  ASSERT_TRUE(manager->close(id));
  EXPECT_TRUE(held->read_slot([](const Slot& slot) { return slot.closed; }));
}

}  // namespace
}  // namespace vyn::repo

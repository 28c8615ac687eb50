// A process killed in the middle of a commit: git, which runs on in a process group of its own,
// finishes the commit, and the repository is left as git's own commit would leave it; the next
// open removes the lock and the scratch folder that the dead process left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/ops/commit_index.h"
#include "core/repo/manager.h"
#include "tests/ops/op_fixture.h"
#include "tests/support/processes.h"
#include "tests/support/recording_sink.h"

namespace vyn::ops {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Polls `pred` until it holds; false after a limit that only a hung run reaches.
template <class Pred>
bool eventually(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::vector<std::string> left_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename();
    if (name.starts_with("vyn-commit-") || name == "index.lock") out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A pid that no process has now: a child that ended and was reaped.
pid_t dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

class CommitCrash : public testing::OpsTest, public ::testing::WithParamInterface<const char*> {
 protected:
  json commit(const std::vector<std::string>& paths) const {
    return {{"op", "commit"}, {"paths", paths}, {"message", "msg"}, {"push", false},
            {"expectHead", head_info()}, {"expectWorktree", root().string()}};
  }
  std::string staged() const { return repo.git({"diff", "--cached", "--name-only"}); }

  // The next start of the program opens the repository.
  void open_again() {
    auto manager = repo::RepoManager::create(git::GitRunner(log),
                                             std::make_shared<vyn::testing::RecordingSink>());
    auto opened = manager->open(repo.path().string(), true, true);
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_TRUE(manager->close(opened->snapshot.repo_id));
    EXPECT_TRUE(manager->wait_idle(60s));
  }
};

// The hook tells that it runs (with git's pid), then waits until the test lets it go; the
// process that runs the commit is killed meanwhile.
TEST_P(CommitCrash, KilledWhileAHookRunsTheCommitEndsAsGitWouldLeaveIt) {
  const std::string hook = GetParam();
  for (const std::string f : {"a", "b", "c", "d"}) repo.write(f, "old\n");
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "four"});
  for (const std::string f : {"a", "b", "c", "d"}) repo.write(f, "new\n");
  repo.git({"add", "c", "d"});
  repo.write("d", "newer\n");
  const std::string d_staged = vyn::testing::trim(repo.git({"rev-parse", ":d"}));
  const std::string before = rev("HEAD");

  const fs::path ready = repo.path() / "ready";
  const fs::path go = repo.path() / "go";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  repo.write(".git/hooks/" + hook, "#!/bin/sh\necho $PPID > '" + ready.string() + ".new'\nmv '" +
                                       ready.string() + ".new' '" + ready.string() + "'\nread line < '" +
                                       go.string() + "'\n");
  ::chmod((repo.path() / ".git/hooks" / hook).c_str(), 0755);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)step(commit({"a", "c"}));
    ::_exit(0);
  }
  ASSERT_TRUE(eventually([&] { return fs::exists(ready); })) << "the hook never ran";
  const pid_t git = vyn::testing::read_pid(ready);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  // git goes on alone: let the hook end, and wait for git to end.
  const int fd = ::open(go.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "\n", 1), 1);
  ::close(fd);
  ASSERT_TRUE(eventually([&] { return !vyn::testing::alive(git); })) << "git did not end";

  ASSERT_NE(rev("HEAD"), before) << "git made the commit";
  EXPECT_EQ(repo.git({"show", "HEAD:a"}), "new\n");
  EXPECT_EQ(repo.git({"show", "HEAD:c"}), "new\n");
  EXPECT_EQ(repo.git({"show", "HEAD:d"}), "old\n");
  // What git's own commit leaves: the committed files are not staged for a revert, and what
  // else was staged stays staged.
  EXPECT_EQ(staged(), "d\n");
  EXPECT_EQ(vyn::testing::trim(repo.git({"rev-parse", ":d"})), d_staged);

  open_again();
  EXPECT_EQ(left_in(repo / ".git"), std::vector<std::string>{});
  EXPECT_EQ(staged(), "d\n");
  EXPECT_EQ(repo.git({"diff", "--name-only"}), "b\nd\n");
}

INSTANTIATE_TEST_SUITE_P(Hooks, CommitCrash, ::testing::Values("pre-commit", "post-commit"),
                         [](const auto& info) {
                           return std::string(info.param) == "pre-commit" ? "BeforeTheCommit"
                                                                          : "AfterTheCommit";
                         });

// What the open removes: only what commits of processes that no longer run left, in the git
// folder and in those of the worktrees.
TEST_F(CommitCrash, TheOpenRemovesOnlyWhatDeadCommitsLeft) {
  repo.commit("a", "1\n");
  repo.git({"worktree", "add", "-q", (repo.path() / "wt").string()});
  const fs::path git_dir = repo / ".git";
  const fs::path wt_dir = git_dir / "worktrees" / "wt";
  const std::string dead = std::to_string(dead_pid());
  const std::string live = std::to_string(::getppid());

  fs::create_directories(git_dir / ("vyn-commit-" + dead + "-3") / "inner");
  fs::create_directories(git_dir / ("vyn-commit-" + dead + "-3-1"));
  fs::create_directories(git_dir / ("vyn-commit-" + live + "-3"));
  fs::create_directories(git_dir / "vyn-commit-x-3");
  repo.write(".git/index.lock", "vyn-commit-" + dead + "-3\n");
  fs::create_directories(wt_dir / ("vyn-commit-" + dead + "-4"));
  repo.write(".git/worktrees/wt/index.lock", "vyn-commit-" + live + "-4\n");

  ops::commit::remove_left_behind(git_dir);
  EXPECT_EQ(left_in(git_dir),
            (std::vector<std::string>{"vyn-commit-" + live + "-3", "vyn-commit-x-3"}));
  EXPECT_EQ(left_in(wt_dir), std::vector<std::string>{"index.lock"});

  // git's own lock, whatever it holds, is never touched.
  repo.write(".git/index.lock", "");
  fs::remove(wt_dir / "index.lock");
  repo.write(".git/worktrees/wt/index.lock", "DIRC");
  ops::commit::remove_left_behind(git_dir);
  EXPECT_TRUE(fs::exists(git_dir / "index.lock"));
  EXPECT_TRUE(fs::exists(wt_dir / "index.lock"));
  fs::remove(git_dir / "index.lock");
  fs::remove(wt_dir / "index.lock");
  fs::remove(git_dir / ("vyn-commit-" + live + "-3"));
  fs::remove(git_dir / "vyn-commit-x-3");
}

// The open itself clears them away.
TEST_F(CommitCrash, AnOpenClearsAwayALeftLockAndScratchFolder) {
  repo.commit("a", "1\n");
  const std::string dead = std::to_string(dead_pid());
  fs::create_directories(repo / ".git" / ("vyn-commit-" + dead + "-1"));
  repo.write(".git/index.lock", "vyn-commit-" + dead + "-1\n");
  open_again();
  EXPECT_EQ(left_in(repo / ".git"), std::vector<std::string>{});
}

}  // namespace
}  // namespace vyn::ops

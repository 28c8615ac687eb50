#include "core/git/child.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/descriptors.h"
#include "tests/support/processes.h"
#include "tests/support/temp_repo.h"

namespace vyn::git {
namespace {

using namespace std::chrono_literals;
using testing::alive;
using testing::read_pid;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

ChildSpec shell(const std::string& script, const TempDir& cwd) {
  ChildSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  spec.env = {"PATH=/usr/bin:/bin"};
  spec.cwd = cwd.path();
  return spec;
}

Child start(const ChildSpec& spec) {
  auto child = Child::start(spec, std::make_shared<ChildSet>());
  EXPECT_TRUE(child.has_value()) << child.error().message();
  return std::move(*child);
}

// The path a replaced history load takes: its reader drops the child while git still runs. What
// git started goes with it before the drop returns, even when it takes a while to go: a process
// holding a lot of memory takes far longer to exit than git itself.
TEST(Child, DroppingAnUnreapedChildKillsAndReapsIt) {
  TempDir cwd;
  pid_t pid;
  pid_t grandchild;
  {
    Child child = start(shell(
        "trap '' TERM; perl -e '$x = \"a\" x (256 << 20); open(F, \">child.pid\"); print F $$; "
        "close(F); sleep 60' & wait",
        cwd));
    pid = child.pid();
    grandchild = read_pid(cwd / "child.pid");
    ASSERT_GT(grandchild, 0);
    ASSERT_TRUE(alive(pid));
  }
  EXPECT_FALSE(alive(pid)) << "git is killed and reaped, not left a zombie";
  EXPECT_FALSE(alive(grandchild)) << "its group goes with it";
}

// A read error is not the end of the output: taken as one, a run would return cut output as
// if git had printed only that.
TEST(Child, AReadErrorFailsThePumpInsteadOfEndingTheOutput) {
  TempDir cwd;
  const auto before = testing::open_descriptors();
  Child child = start(shell("echo partial; sleep 1; echo rest", cwd));
  // Turn the output pipes into descriptors whose reads fail (a folder reads as EISDIR).
  const int folder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  int replaced = 0;
  for (const auto& [fd, target] : testing::open_descriptors()) {
    const auto known = before.find(fd);
    if ((known == before.end() || known->second != target) && target.starts_with("pipe:")) {
      ASSERT_EQ(dup3(folder, fd, O_CLOEXEC), fd);
      ++replaced;
    }
  }
  close(folder);
  ASSERT_EQ(replaced, 2);
  std::string out;
  const auto pumped = child.pump([&](Child::Stream, std::string_view chunk) { out += chunk; });
  EXPECT_EQ(pumped, Child::Pump::failed);
  EXPECT_EQ(child.error(), std::errc::is_a_directory);
}

// Once git has been reaped its id may name someone else's process group; a helper git started
// that left the group (a daemon) can keep the pipes open all the while.
TEST(Child, AGroupIsNeverSignalledOnceItsIdCanBeReused) {
  // The kernel hands out the id after the one written here next (when it is free).
  auto make_next = [](pid_t pid) {
    std::ofstream last_pid("/proc/sys/kernel/ns_last_pid");
    last_pid << pid - 1 << std::flush;
    return static_cast<bool>(last_pid);
  };
  const pid_t current = std::stoi(testing::read_file("/proc/sys/kernel/ns_last_pid"));
  if (!make_next(current + 1)) GTEST_SKIP() << "choosing the next process id needs a writable ns_last_pid";
  TempDir cwd;
  Child git = start(shell("setsid sleep 30 & echo $! > daemon.pid; exit 0", cwd));
  const pid_t git_pid = git.pid();
  const pid_t daemon = read_pid(cwd / "daemon.pid");
  // git exits; the daemon, in a session of its own, still holds the pipes.
  EXPECT_EQ(git.pump([](Child::Stream, std::string_view) {}, {}, Clock::now() + 300ms),
            Child::Pump::deadline);

  // Another process group takes git's id when it is free, as another git of ours would.
  std::optional<Child> other;
  for (int attempt = 0; attempt < 20 && !(other && other->pid() == git_pid); ++attempt) {
    other.reset();
    make_next(git_pid);
    ChildSpec sleeper;
    sleeper.program = "/bin/sleep";
    sleeper.args = {"30"};
    other = start(sleeper);
    if (other->pid() != git_pid && alive(git_pid)) break;  // the id is held: nothing to reuse
  }
  git.kill_and_reap();
  // Still running a while later, rather than ended by a signal meant for git's group.
  EXPECT_EQ(other->pump([](Child::Stream, std::string_view) {}, {}, Clock::now() + 100ms),
            Child::Pump::deadline)
      << (other->pid() == git_pid ? "git's id was reused and the new group was killed"
                                  : "an unrelated process died");
  kill(daemon, SIGKILL);
}

}  // namespace
}  // namespace vyn::git

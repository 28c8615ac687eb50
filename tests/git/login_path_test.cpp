#include "core/git/login_path.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/processes.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_repo.h"
#include "tests/support/waiting.h"

namespace vyn::git {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TempDir;

// The set the shells of these tests belong to (none of them quits it).
const std::shared_ptr<ChildSet> shells = std::make_shared<ChildSet>();

// A fake login shell: ignores "-ilc COMMAND" and runs `body` instead.
std::string fake_shell(const TempDir& dir, const std::string& body) {
  const auto path = dir.path() / "shell";
  testing::write_file(path, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

TEST(LoginPath, BetweenMarkers) {
  EXPECT_EQ(between_markers("hello\n__M__/a:/b__M__tail", "__M__"), "/a:/b");
  EXPECT_EQ(between_markers("__M____M__", "__M__"), "");
  EXPECT_EQ(between_markers("x__M__/a", "__M__"), std::nullopt);
  EXPECT_EQ(between_markers("none", "__M__"), std::nullopt);
}

TEST(LoginPath, ResolvesThroughTheRealCommandText) {
  // A real sh runs the printf; the greeting of start-up files before it is ignored.
  TempDir dir;
  const auto shell = fake_shell(dir, "echo 'Welcome!'\nPATH=/opt/x:/usr/bin\nexec /bin/sh -c \"$2\"");
  testing::ScopedEnv env;
  env.set("SHELL", shell);
  EXPECT_EQ(resolve_login_path(shells), "/opt/x:/usr/bin");
  env.unset("SHELL");
  EXPECT_EQ(resolve_login_path(shells), std::nullopt);
}

TEST(LoginPath, ShellOutputFailures) {
  TempDir dir;
  EXPECT_EQ(shell_output(shells, fake_shell(dir, "echo out; exit 2"), {}, 3s), std::nullopt);
  EXPECT_EQ(shell_output(shells, fake_shell(dir, "echo out"), {}, 3s), "out\n");
  EXPECT_EQ(shell_output(shells, (dir / "missing").string(), {}, 3s), std::nullopt);

  const auto start = Clock::now();
  EXPECT_EQ(shell_output(shells, fake_shell(dir, "sleep 30"), {}, 300ms), std::nullopt);
  EXPECT_LT(Clock::now() - start, 2s) << "a hanging shell is killed at the limit";

  // Exits at once but leaves a background process holding the output open.
  const auto held = Clock::now();
  EXPECT_EQ(shell_output(shells, fake_shell(dir, "echo early; sleep 5 &"), {}, 200ms),
            std::nullopt);
  EXPECT_LT(Clock::now() - held, 2s);
}

// The login shell is one of its caller's children: a quit of that set (the core's) ends one
// that hangs, long before its own limit would, and a quit set starts none.
TEST(LoginPath, AQuitOfTheCallersSetEndsTheShell) {
  TempDir dir;
  const auto shell = fake_shell(dir, "echo $$ > '" + (dir / "shell.pid").string() +
                                         "'\nexec sleep 60");
  const auto set = std::make_shared<ChildSet>();
  std::optional<std::string> output = "not run";
  std::jthread caller([&] { output = shell_output(set, shell, {}, 60s); });
  const pid_t pid = testing::read_pid(dir / "shell.pid");
  ASSERT_GT(pid, 0) << "the shell never started";
  set->quit();
  // The quit is back once it has been reaped; a busy machine may take its time over that.
  EXPECT_TRUE(testing::poll_until([&] { return !testing::alive(pid); }, 20s))
      << "the shell outlived the quit";
  if (testing::alive(pid)) kill(pid, SIGKILL);
  caller.join();
  EXPECT_EQ(output, std::nullopt);

  std::filesystem::remove(dir / "shell.pid");
  EXPECT_EQ(shell_output(set, shell, {}, 60s), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "shell.pid")) << "a shell started after the quit";
}

// Output may trail the shell's exit while a process it left behind still holds the pipe: it
// gets until the later of the limit and half a second after the exit, and the shell that
// already exited is not killed for it.
TEST(LoginPath, OutputTrailingTheExitGetsItsGrace) {
  TempDir dir;
  const auto start = Clock::now();
  EXPECT_EQ(shell_output(shells, fake_shell(dir, "printf early; (sleep 0.3; printf ' late') & exit 0"),
                         {}, 100ms),
            "early late");
  EXPECT_GE(Clock::now() - start, 300ms);

  const auto held = Clock::now();
  const auto bg_pid = dir / "bg.pid";
  EXPECT_EQ(shell_output(shells, fake_shell(dir, "printf early; sleep 5 & echo $! > '" +
                                             bg_pid.string() + "'"),
                         {}, 100ms),
            std::nullopt);
  EXPECT_GE(Clock::now() - held, 500ms) << "the grace after the exit was not waited for";
  EXPECT_LT(Clock::now() - held, 2s);
  const pid_t left = testing::read_pid(bg_pid);
  EXPECT_TRUE(testing::alive(left)) << "only a shell that outlives the limit is killed";
  kill(left, SIGKILL);
}

// Only a window of the shell's output is kept: what comes before the marker is dropped as it
// is read, and at most kShellOutputWindow bytes past the marker are kept.
TEST(LoginPath, ShellOutputKeepsABoundedWindow) {
  TempDir dir;
  const std::string m(kPathMarker);
  const std::string mib_of_noise = "head -c 1048576 /dev/zero | tr '\\0' x; ";
  struct Case {
    const char* name;
    std::string body;
    std::string marker;
    std::optional<std::string> expected;
  } cases[] = {
      {"a long greeting before the markers", mib_of_noise + "printf '" + m + "/a:/b" + m + "'", m,
       m + "/a:/b" + m},
      {"a marker split across two writes",
       "printf 'xx__VYN_'; sleep 0.2; printf 'PATH__/a" + m + "tail'", m, m + "/a" + m + "tail"},
      {"no marker at all", mib_of_noise, m, ""},
      {"a long text after the marker", "printf '" + m + "'; " + mib_of_noise, m,
       m + std::string(kShellOutputWindow, 'x')},
      {"no marker asked for", mib_of_noise, "", std::string(kShellOutputWindow, 'x')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell_output(shells, fake_shell(dir, c.body), {}, 10s, c.marker), c.expected) << c.name;
  }
}

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A profile that prints without end: the probe ends at its deadline, and the process's memory
// stays near its usual size all the while.
TEST(LoginPath, EndlessOutputEndsAtTheDeadlineInBoundedMemory) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"noise and never a marker", "exec yes 'Welcome to this machine'"},
      {"noise after the first marker", "printf '__VYN_PATH__/a'; exec yes '/b:/c'"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env;
    env.set("SHELL", fake_shell(dir, c.body));
    const std::size_t before = resident_bytes();
    std::atomic<std::size_t> peak = before;
    std::atomic<bool> done = false;
    std::jthread sampler([&] {
      while (!done) {
        peak = std::max(peak.load(), resident_bytes());
        std::this_thread::sleep_for(2ms);
      }
    });
    const auto start = Clock::now();
    EXPECT_EQ(resolve_login_path(shells), std::nullopt) << c.name;
    const auto took = Clock::now() - start;
    done = true;
    sampler.join();
    EXPECT_GE(took, 3s) << c.name << ": the probe gives the shell its whole time";
    EXPECT_LT(took, 15s) << c.name << ": the probe ends at its deadline";
    EXPECT_LT(peak - before, 64u << 20) << c.name << ": the output was kept without bound";
  }
}

// The prefetch thread and the core's own lookup race at start-up; the shell runs once. A lookup
// of the test's own, so that what other tests of the process looked up does not count.
TEST(LoginPath, ConcurrentLookupsRunTheShellOnce) {
  const auto lookup = std::make_shared<LoginPathLookup>();
  TempDir dir;
  const auto count = dir / "runs";
  const auto shell = fake_shell(dir, "echo run >> '" + count.string() +
                                         "'\nsleep 0.2\nprintf '__VYN_PATH__/once:/usr/bin__VYN_PATH__'");
  testing::ScopedEnv env;
  env.set("SHELL", shell);
  std::vector<std::optional<std::string>> seen(8);
  {
    std::vector<std::jthread> callers;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      callers.emplace_back([&, i] {
        if (i % 2 == 0) lookup->prefetch(shells);
        seen[i] = lookup->value(shells);
      });
    }
  }
  for (const auto& value : seen) EXPECT_EQ(value, "/once:/usr/bin");
  EXPECT_EQ(testing::read_file(count), "run\n");
  lookup->prefetch(shells);
  EXPECT_EQ(lookup->value(shells), "/once:/usr/bin");
  EXPECT_EQ(testing::read_file(count), "run\n") << "a known value is never looked up again";
}

}  // namespace
}  // namespace vyn::git

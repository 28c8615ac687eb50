#include "core/git/child_set.h"

#include <signal.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "core/git/runner.h"
#include "tests/support/fake_git.h"
#include "tests/support/processes.h"
#include "tests/support/temp_repo.h"

namespace vyn::git {
namespace {

using namespace std::chrono_literals;
using testing::alive;
using testing::FakeGit;
using testing::read_pid;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

// A git that ignores SIGTERM, with a helper of its group, each writing its pid when it runs.
constexpr const char* kStubbornGit =
    "echo $$ > git.pid\ntrap '' TERM\nsleep 60 & echo $! > helper.pid\nwait";

// Quitting one set ends its runs and refuses its later starts; a run of another set (another
// core's) goes on untouched.
TEST(ChildSet, AQuitEndsItsOwnRunsOnlyAndRefusesItsLaterStarts) {
  FakeGit fake(kStubbornGit);
  const auto log = CommandLog::create();
  const GitRunner quitting = GitRunner(log).with_login_path(fake.path_value());
  const GitRunner other = GitRunner(log).with_login_path(fake.path_value());
  TempDir quitting_cwd, other_cwd;
  std::optional<Result<GitOutput>> quit_run, other_run;
  std::stop_source other_cancel;
  std::jthread quit_worker([&] { quit_run = quitting.run(quitting_cwd.path(), {"push"}, true); });
  std::jthread other_worker(
      [&] { other_run = other.run(other_cwd.path(), {"push"}, true, other_cancel.get_token()); });
  const pid_t git = read_pid(quitting_cwd / "git.pid");
  const pid_t helper = read_pid(quitting_cwd / "helper.pid");
  const pid_t other_git = read_pid(other_cwd / "git.pid");
  if (git <= 0 || helper <= 0 || other_git <= 0) other_cancel.request_stop();
  ASSERT_GT(git, 0);
  ASSERT_GT(helper, 0);
  ASSERT_GT(other_git, 0);

  const auto asked = Clock::now();
  quitting.children()->quit();
  const auto took = Clock::now() - asked;
  quit_worker.join();
  // The grace, the last SIGKILL, and room for a busy machine.
  EXPECT_LT(took, 3s);
  ASSERT_TRUE(quit_run.has_value());
  ASSERT_FALSE(*quit_run);
  EXPECT_EQ(quit_run->error().message, "Stopped.");
  EXPECT_FALSE(alive(git));
  EXPECT_FALSE(alive(helper)) << "the quit reaches git's whole group";
  EXPECT_TRUE(alive(other_git)) << "another set's git was ended";

  std::filesystem::remove(quitting_cwd / "git.pid");
  auto refused = quitting.run(quitting_cwd.path(), {"push"}, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "could not start git");
  EXPECT_FALSE(std::filesystem::exists(quitting_cwd / "git.pid")) << "git started after the quit";

  other_cancel.request_stop();
  other_worker.join();
  ASSERT_TRUE(other_run.has_value());
  EXPECT_FALSE(*other_run);
}

}  // namespace
}  // namespace vyn::git

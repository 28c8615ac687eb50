#include "core/startup/detect_git.h"

#include <signal.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/fake_git.h"
#include "tests/support/processes.h"
#include "tests/support/scoped_env.h"

namespace vyn::startup {
namespace {

using namespace std::chrono_literals;
using testing::FakeGit;

// A git on PATH that never answers (a wrapper waiting for input) must not hold up the core's
// creation, and with it every command, for ever: the probe gives up with a problem that says so.
TEST(VersionProbe, AGitThatNeverAnswersIsStoppedWithAClearProblem) {
  FakeGit hung(R"sh(echo $$ > "$(dirname "$0")/git.pid"
exec sleep 600)sh");
  const git::GitRunner runner = git::GitRunner(nullptr).with_login_path(hung.path_value());
  const auto limit = 1000ms;

  std::promise<Result<std::optional<git::GitVersion>>> answered;
  auto answer = answered.get_future();
  std::jthread probe([&] { answered.set_value(probe_git_version(runner, limit)); });
  const pid_t git = testing::read_pid(hung.dir() / "git.pid");
  ASSERT_GT(git, 0) << "the fake git never started";

  // Generous: a busy machine may be slow to stop git, but a probe without a limit never ends.
  const bool ended = answer.wait_for(30s) == std::future_status::ready;
  if (!ended) ::kill(git, SIGKILL);  // lets the probe's thread end so the test can report
  ASSERT_TRUE(ended) << "the probe waited for git for ever";
  auto result = answer.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, ErrorCode::git_not_found);
  EXPECT_EQ(result.error().message, "git did not answer `git --version` within 1 s");
  EXPECT_FALSE(testing::alive(git)) << "the hung git is stopped, not left behind";
}

// The login PATH and the process's own PATH often lead to the same git: one that did not answer
// on the first is not waited for again on the second, so the core comes after one limit, not
// two. A different git on the process's PATH is still tried.
TEST(VersionProbe, AGitThatNeverAnswersIsWaitedForOnce) {
  FakeGit hung(R"sh(echo run >> "$(dirname "$0")/runs"
exec sleep 600)sh");
  FakeGit answering(R"sh(echo "git version 2.39.5")sh");
  struct Case {
    std::string own_path;
    bool found;
  };
  const Case cases[] = {{hung.path_value(), false}, {answering.path_value(), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.own_path);
    std::filesystem::remove(hung.dir() / "runs");
    testing::ScopedEnv env;
    env.set("PATH", c.own_path);
    auto runner = probe_git(git::GitRunner(nullptr), hung.path_value(), 1000ms);
    EXPECT_EQ(testing::lines_in(hung.dir() / "runs"), 1u) << "the hung git was asked once";
    ASSERT_EQ(runner.has_value(), c.found);
    if (runner) {
      EXPECT_EQ(runner->version(), (git::GitVersion{2, 39, 5}));
      EXPECT_EQ(runner->login_path(), std::nullopt);
    } else {
      EXPECT_EQ(runner.error().message, "git did not answer `git --version` within 1 s");
    }
  }
}

// Other gits answer as before, under the same limit.
TEST(VersionProbe, AGitThatAnswersGivesItsVersion) {
  FakeGit fake(R"sh(echo "git version 2.39.5")sh");
  auto result = probe_git_version(git::GitRunner(nullptr).with_login_path(fake.path_value()), 10s);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, (git::GitVersion{2, 39, 5}));
}

}  // namespace
}  // namespace vyn::startup

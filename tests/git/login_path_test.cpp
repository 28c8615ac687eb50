#include "core/git/login_path.h"

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_repo.h"

namespace vyn::git {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::TempDir;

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
  EXPECT_EQ(resolve_login_path(), "/opt/x:/usr/bin");
  env.unset("SHELL");
  EXPECT_EQ(resolve_login_path(), std::nullopt);
}

TEST(LoginPath, ShellOutputFailures) {
  TempDir dir;
  EXPECT_EQ(shell_output(fake_shell(dir, "echo out; exit 2"), {}, 3s), std::nullopt);
  EXPECT_EQ(shell_output(fake_shell(dir, "echo out"), {}, 3s), "out\n");
  EXPECT_EQ(shell_output((dir / "missing").string(), {}, 3s), std::nullopt);

  const auto start = Clock::now();
  EXPECT_EQ(shell_output(fake_shell(dir, "sleep 30"), {}, 300ms), std::nullopt);
  EXPECT_LT(Clock::now() - start, 2s) << "a hanging shell is killed at the limit";

  // Exits at once but leaves a background process holding the output open.
  const auto held = Clock::now();
  EXPECT_EQ(shell_output(fake_shell(dir, "echo early; sleep 5 &"), {}, 200ms), std::nullopt);
  EXPECT_LT(Clock::now() - held, 2s);
}

}  // namespace
}  // namespace vyn::git

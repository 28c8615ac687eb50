/*
 * Runs read_ignored against a real repository and against a fake git. It checks what the listing
 * returns, that a slow listing ends at the time limit, and that a stop request ends it with a
 * different error.
 */
#include "core/watcher/ignored.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/git/command_log.h"
#include "tests/support/fake_git.h"
#include "tests/support/temp_repo.h"

namespace vyn::watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempRepo;
using testing::write_file;

TEST(ReadIgnored, ListsIgnoredFoldersWholeAndIgnoredFiles) {
  TempRepo repo;
  write_file(repo / ".gitignore", "build/\n*.log\n");
  repo.commit("src/a.c", "1\n");
  write_file(repo / "build/deep/x.o", "x");
  write_file(repo / "src/run.log", "x");
  write_file(repo / "src/new.c", "x");
  git::GitRunner runner{git::CommandLog::create()};
  // An ignored folder is reported once, by its name, not as the files inside it. src/new.c is
  // untracked but not ignored, so it appears in neither set.
  auto ignored = read_ignored(runner, repo.path().string(), 10s, {});
  ASSERT_TRUE(ignored.has_value()) << ignored.error().message;
  EXPECT_EQ(ignored->folders, (std::set<std::string, std::less<>>{"build"}));
  EXPECT_EQ(ignored->files, (std::set<std::string, std::less<>>{"src/run.log"}));
}

TEST(ReadIgnored, ASlowListingIsGivenUpAtTheLimit) {
  testing::FakeGit fake("sleep 20\n");
  git::GitRunner runner =
      git::GitRunner{git::CommandLog::create()}.with_login_path(fake.path_value());
  testing::TempDir dir;
  const auto start = std::chrono::steady_clock::now();
  auto ignored = read_ignored(runner, dir.path().string(), 200ms, {});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_FALSE(ignored.has_value());
  EXPECT_EQ(ignored.error(), CoreError::make(ErrorCode::git_failed,
                                             "Reading what git ignores took too long."));

  // The token is stopped before the call, so the listing ends at once despite its 10s limit and
  // fails without the time-limit text.
  std::stop_source stop;
  stop.request_stop();
  auto stopped = read_ignored(runner, dir.path().string(), 10s, stop.get_token());
  ASSERT_FALSE(stopped.has_value());
  EXPECT_NE(stopped.error().message, "Reading what git ignores took too long.");
}

}  // namespace
}  // namespace vyn::watcher

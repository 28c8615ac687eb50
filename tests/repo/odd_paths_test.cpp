// Opening folders whose names break line-based reading of git's answers.
#include <gtest/gtest.h>

#include "core/repo/paths.h"
#include "tests/repo/manager_fixture.h"

namespace vyn::repo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempRepo;

// Makes the folder, starts a repository on branch main with one commit of `file`, and returns its
// handle.
TempRepo init_at(const fs::path& path, const std::string& file) {
  fs::create_directories(path);
  TempRepo made(path);
  made.git({"init", "-q", "-b", "main"});
  made.commit(file, "1\n");
  return made;
}

TEST_F(ManagerFixture, AFolderNameWithALineFeedOpensItsOwnRepository) {
  TempDir holder;
  // Canonical first, so the expected paths below are compared in resolved form even if the
  // temporary folder sits behind a link.
  const fs::path place = repo::canonical(holder.path());
  const fs::path odd = place / "we\nird";
  // The plain folder's name is the first line of the odd name, so reading git's answer line by
  // line would land the odd repository here.
  const fs::path plain = place / "we";
  init_at(odd, "odd.txt");
  init_at(plain, "plain.txt");

  const Opened first = open(odd);
  EXPECT_EQ(first.snapshot.root_path, odd.native());
  EXPECT_EQ(first.snapshot.name, "we\nird");
  EXPECT_EQ(first.snapshot.active_worktree, odd.native());
  const Opened second = open(plain);
  EXPECT_EQ(second.snapshot.root_path, plain.native());
  EXPECT_NE(second.snapshot.repo_id, first.snapshot.repo_id) << "two repositories, two ids";
  wait_loaded(first.snapshot.repo_id);
  const auto odd_repo = repo_ptr(first.snapshot.repo_id);
  ASSERT_TRUE(odd_repo);
  // The git dir must be the odd folder's own, not the plain one's.
  EXPECT_TRUE(paths_equal(odd_repo->common_dir, odd / ".git"));
}

}  // namespace
}  // namespace vyn::repo

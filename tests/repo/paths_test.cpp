/*
 * Checks the path helpers: paths_equal compares spelling but does not resolve meaning, canonical
 * follows links while keeping names that do not exist, and seconds turns a duration into text.
 */
#include "core/repo/paths.h"

#include <gtest/gtest.h>

#include "tests/support/temp_repo.h"

namespace vyn::repo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RepoPaths, EqualityIgnoresSpelling) {
  EXPECT_TRUE(paths_equal("/a/b/", "/a/b"));
  EXPECT_TRUE(paths_equal("/a//b", "/a/b"));
  EXPECT_TRUE(paths_equal("/a/./b", "/a/b"));
  EXPECT_TRUE(paths_equal("./a", "./a/"));
  // A leading "./" is kept, so these two relative spellings differ.
  EXPECT_FALSE(paths_equal("./a", "a"));
  EXPECT_FALSE(paths_equal("/a/b", "/a/c"));
  EXPECT_FALSE(paths_equal("/a/../b", "/b")) << "'..' is not resolved";
}

TEST(RepoPaths, CanonicalResolvesLinksAndMissingLastNames) {
  testing::TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_EQ(repo::canonical(dir / "link"), dir / "real");
  EXPECT_EQ(repo::canonical(dir / "link" / "gone"), dir / "real" / "gone");
  // With nothing on disk, the path comes back unchanged.
  EXPECT_EQ(repo::canonical(dir / "gone" / "deeper"), dir / "gone" / "deeper");
}

TEST(RepoPaths, SecondsText) {
  EXPECT_EQ(seconds(30000ms), "30 s");
  // 1500 ms gives "1 s": whole seconds are cut, not rounded, while 999 ms stays in ms.
  EXPECT_EQ(seconds(1500ms), "1 s");
  EXPECT_EQ(seconds(999ms), "999 ms");
  EXPECT_EQ(seconds(0ms), "0 ms");
}

}  // namespace
}  // namespace vyn::repo

// A full disk: git's own words for it ("Out of diskspace") reach the user as the app's own
// writes word it, whichever operation met it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tests/ops/op_fixture.h"

namespace vyn::ops {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::message_of;

// The repository on a small file system of its own, mounted over its folder, that the test
// fills to the last byte.
class FullDisk : public testing::OpsTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "only root mounts the small file system to fill";
    // A 2 MiB tmpfs mounted over the repository folder hides what was there, so git init runs only
    // after the mount.
    if (::mount("tmpfs", repo.path().c_str(), "tmpfs", 0, "size=2m") != 0) {
      GTEST_SKIP() << "no file system could be mounted here: " << std::strerror(errno);
    }
    mounted_ = true;
    repo.git({"init", "-q", "-b", "main"});
  }
  void TearDown() override {
    // MNT_DETACH unmounts even if something still holds a file open on it.
    if (mounted_) ::umount2(repo.path().c_str(), MNT_DETACH);
  }

  void fill() const {
    const fs::path filler = repo.path() / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(4096, 'x');
    // Writes 4 KiB blocks until a write fails; errno is read before close, which may change it,
    // and must be ENOSPC, showing the disk is full and not failing some other way.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const int error = errno;
    ::close(fd);
    ASSERT_EQ(error, ENOSPC);
  }

 private:
  bool mounted_ = false;
};

TEST_F(FullDisk, AStashIsWordedAsACommitIs) {
  repo.commit("a.txt", "1\n");
  repo.write("a.txt", "2\n");
  // The filler is excluded so git does not list it as an untracked file.
  repo.write(".git/info/exclude", "filler\n");
  fill();
  const std::string where = root().string();
  const std::string lock = (root() / ".git" / "index.lock").string();

  const auto committed = step({{"op", "commit"}, {"paths", {"a.txt"}}, {"message", "m"},
                               {"push", false}, {"expectHead", head_info()},
                               {"expectWorktree", where}});
  ASSERT_FALSE(committed) << message_of(*committed);
  // A commit that cannot write the lock fails as a CoreError, with the system's reason as detail.
  EXPECT_EQ(committed.error().message, "Could not write " + lock + ".");
  EXPECT_EQ(committed.error().detail, "No space left on device");

  const auto stashed = step({{"op", "stash_save"}, {"message", nullptr},
                             {"includeUntracked", false}, {"expectWorktree", where}});
  ASSERT_TRUE(stashed) << stashed.error().message;
  ASSERT_TRUE(std::holds_alternative<Failed>(*stashed)) << message_of(*stashed);
  // A stash that meets the full disk is a Failed outcome instead, its message in the commit's
  // wording with the reason appended.
  EXPECT_EQ(message_of(*stashed), "Could not write " + lock + ": No space left on device.");
  EXPECT_NE(std::get<Failed>(*stashed).detail.value_or("").find("Out of diskspace"),
            std::string::npos)
      << "git's own line stays the detail";
  // The failed steps leave the edit in place and no lock file behind.
  EXPECT_EQ(vyn::testing::read_file(repo / "a.txt"), "2\n");
  EXPECT_FALSE(fs::exists(lock));
}

}  // namespace
}  // namespace vyn::ops

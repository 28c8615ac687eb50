// A lock file of git's in the way: left by a git that stopped, it stays until someone deletes it,
// so the refusal names the file and says when it may go, rather than asking to try again.
#include <gtest/gtest.h>

#include "core/ops/lock_file.h"
#include "tests/ops/op_fixture.h"

namespace vyn::ops {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::message_of;

class LockInTheWay : public testing::OpsTest {};

// commit and stash_save are blocked by index.lock, while delete_branch and rename_branch are
// blocked by the ref lock of side. The step returns successfully with a Failed outcome, not an
// error.
TEST_F(LockInTheWay, EachWritingKindNamesTheLockAndWhenItMayBeDeleted) {
  const std::string base = repo.commit("a.txt", "1\n");
  repo.git({"branch", "side"});
  repo.write("a.txt", "2\n");
  const std::string where = root().string();
  const fs::path index_lock = root() / ".git" / "index.lock";
  const fs::path ref_lock = root() / ".git" / "refs" / "heads" / "side.lock";
  struct Case {
    json request;
    fs::path lock;
  };
  const Case cases[] = {
      {{{"op", "commit"}, {"paths", {"a.txt"}}, {"message", "m"}, {"push", false},
        {"expectHead", head_info()}, {"expectWorktree", where}},
       index_lock},
      {{{"op", "stash_save"}, {"message", nullptr}, {"includeUntracked", false},
        {"expectWorktree", where}},
       index_lock},
      {{{"op", "delete_branch"}, {"branch", "side"}, {"expectWorktree", where}}, ref_lock},
      {{{"op", "rename_branch"}, {"branch", "side"}, {"newName", "other"},
        {"expectWorktree", where}},
       ref_lock},
  };
  for (const auto& c : cases) {
    vyn::testing::write_file(c.lock, "");
    const auto result = step(c.request);
    // The lock is removed before any assertion, so a failed check cannot leave it behind to block
    // the next case.
    fs::remove(c.lock);
    ASSERT_TRUE(result) << c.request << ": " << result.error().message;
    EXPECT_TRUE(std::holds_alternative<Failed>(*result)) << c.request;
    EXPECT_EQ(message_of(*result),
              "The lock file " + c.lock.string() +
                  " is in the way: another git may be working in this repository, or a git that "
                  "stopped left it behind. If no git is running, delete that file, then try "
                  "again.")
        << c.request;
  }
  // Nothing was changed: side and HEAD are still at base, a.txt keeps its uncommitted edit, and
  // the rename made no branch.
  EXPECT_EQ(rev("side"), base);
  EXPECT_EQ(rev("HEAD"), base);
  EXPECT_EQ(vyn::testing::read_file(repo / "a.txt"), "2\n");
  EXPECT_FALSE(has_ref("refs/heads/other"));
}

// The path runs from the first "Unable to create '" up to the last "': File exists". In the second
// line that makes the result "/r/a.lock': File exists/.git/refs/heads/x.lock". Any other reason,
// such as Permission denied, gives no value.
TEST(LockFileLine, TheLockIsTakenFromGitsLine) {
  EXPECT_EQ(explain::lock_in_the_way(
                "fatal: Unable to create '/r/.git/index.lock': File exists."),
            "/r/.git/index.lock");
  EXPECT_EQ(explain::lock_in_the_way("error: cannot lock ref 'refs/heads/x': Unable to create "
                                     "'/r/a.lock': File exists/.git/refs/heads/x.lock': File "
                                     "exists."),
            "/r/a.lock': File exists/.git/refs/heads/x.lock");
  EXPECT_EQ(explain::lock_in_the_way("fatal: Unable to create '/r/.git/index.lock': Permission denied"),
            std::nullopt);
}

}  // namespace
}  // namespace vyn::ops

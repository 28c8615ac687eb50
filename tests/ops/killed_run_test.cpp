// git killed from elsewhere while a hook it started runs on (the memory killer, a user's kill):
// the operation ends as soon as git has, the rest of its group is ended as at a stop, and the
// outcome says so and what git left, since git itself never got to say anything.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <future>

#include "tests/ops/op_fixture.h"
#include "tests/support/processes.h"

namespace vyn::ops {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

class KilledRun : public testing::OpsTest {
 protected:
  // A hook that writes down its pid, kills the git that runs it, and would hold git's output
  // pipes for a minute more. The pid goes down first: once git is dead the operation ends the
  // hook's group at once, and a hook slowed by a busy machine would never get to write it.
  void killing_hook(const std::string& name) const {
    const fs::path hook = repo.path() / ".git" / "hooks" / name;
    const std::string file = pid_file().string();
    vyn::testing::write_file(hook, "#!/bin/sh\necho $$ > '" + file + ".new'\nmv '" + file + ".new' '" +
                                       file + "'\nkill -9 $PPID\nexec sleep 60\n");
    fs::permissions(hook, fs::perms::owner_all, fs::perm_options::add);
  }
  fs::path pid_file() const { return repo.path().parent_path() / (repo.path().filename().string() + ".hook-pid"); }
};

TEST_F(KilledRun, TheOutcomeComesAtOnceAndSaysWhatGitLeft) {
  const std::string base = repo.commit("a.txt", "1\n");
  repo.git({"checkout", "-q", "-b", "side"});
  repo.commit("b.txt", "side\n");
  repo.git({"checkout", "-q", "main"});
  repo.commit("c.txt", "main\n");
  repo.commit("d.txt", "main\n");
  const std::string where = root().string();

  struct Case {
    std::string hook;
    std::function<json()> request;
    std::function<std::string()> left;
  };
  const Case cases[] = {
      // git merge stages the merge, then runs the hook before it writes that a merge is on.
      {"pre-merge-commit",
       [&] {
         return json{{"op", "merge"}, {"target", {{"kind", "branch"}, {"name", "side"}}},
                     {"noFf", true}, {"squash", false}, {"noCommit", false},
                     {"expectHead", head_info()}, {"expectWorktree", where}};
       },
       [&] {
         return "no merge, rebase, cherry-pick or revert in progress, with 1 staged file; HEAD is "
                "at " + rev("HEAD").substr(0, 8) + " on main.";
       }},
      // git rebase runs the hook after the first commit it made.
      {"post-commit",
       [&] {
         return json{{"op", "rebase"}, {"onto", "side"}, {"expectHead", head_info()},
                     {"expectWorktree", where}};
       },
       [&] {
         return "a rebase in progress (continue it, or abort it), and no uncommitted changes; "
                "HEAD is detached at " + rev("HEAD").substr(0, 8) + ".";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hook);
    killing_hook(c.hook);
    const json request = c.request();
    auto done = std::async(std::launch::async, [&] { return body(request); });
    const pid_t hook = vyn::testing::read_pid(pid_file());
    ASSERT_GT(hook, 0) << "the hook never ran";
    // Timed from git's death. The hook would keep git's pipes for a minute: a bound well
    // below that holds on a busy machine and still tells the fault apart.
    const bool ended = done.wait_for(30s) == std::future_status::ready;
    if (!ended) ::kill(hook, SIGKILL);  // lets the operation end so that the test can report
    ASSERT_TRUE(ended) << "the outcome waited for the hook";
    const OpResult result = done.get();
    const auto* failed = std::get_if<Failed>(&result.end);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message,
              "git was stopped by a signal (killed) before it was done. It left " + c.left());
    EXPECT_FALSE(vyn::testing::alive(hook)) << "the hook is ended with git";

    fs::remove(repo.path() / ".git" / "hooks" / c.hook);
    fs::remove(pid_file());
    repo.git_result({"rebase", "--abort"});
    repo.git({"reset", "-q", "--hard", "main"});
  }
  EXPECT_EQ(rev("main~2"), base);
}

}  // namespace
}  // namespace vyn::ops

// The commit of ticked files through a private index on real repositories: exactly the ticked
// files are committed, whatever else is staged stays staged, the scratch folder never outlives
// the operation (nor, once the repository is opened again, a process killed in the middle), and
// the push after the commit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/ops/commit.h"
#include "core/ops/commit_index.h"
#include "core/repo/manager.h"
#include "tests/ops/op_fixture.h"
#include "tests/support/processes.h"
#include "tests/support/recording_sink.h"

namespace vyn::ops {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Args;
using testing::message_of;
using Hint = dto::OpHint;
using namespace std::chrono_literals;

// Polls `pred` until it holds; false after a limit that only a hung run reaches.
template <class Pred>
bool eventually(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::vector<std::string> left_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename();
    if (name.starts_with("vyn-commit-") || name == "index.lock") out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A pid that no process has now: a child that ended and was reaped.
pid_t dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

class CommitSteps : public testing::OpsTest {
 protected:
  json commit(const std::vector<std::string>& paths, const std::string& message = "msg",
              bool push = false) const {
    return {{"op", "commit"}, {"paths", paths}, {"message", message}, {"push", push},
            {"expectHead", head_info()}, {"expectWorktree", root().string()}};
  }

  // Four committed files; a and b changed in the working tree, c and d changed and staged, d
  // with more changes left unstaged.
  void four_files() {
    for (const std::string f : {"a", "b", "c", "d"}) repo.write(f, "old\n");
    repo.git({"add", "."});
    repo.git({"commit", "-q", "-m", "four"});
    for (const std::string f : {"a", "b", "c", "d"}) repo.write(f, "new\n");
    repo.git({"add", "c", "d"});
    repo.write("d", "newer\n");
  }

  std::string staged() const { return repo.git({"diff", "--cached", "--name-only"}); }
  std::string index_blob(const std::string& path) const {
    return vyn::testing::trim(repo.git({"rev-parse", ":" + path}));
  }
  std::string head_file(const std::string& path) const {
    return repo.git({"show", "HEAD:" + path});
  }
  std::vector<std::string> scratch_left() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(repo / ".git")) {
      if (e.path().filename().string().starts_with("vyn-commit-")) out.push_back(e.path().filename());
    }
    return out;
  }

  void TearDown() override {
    if (keep_scratch.empty()) {
      EXPECT_TRUE(scratch_left().empty()) << "a scratch folder was left";
    }
  }

  std::string keep_scratch;
};

TEST_F(CommitSteps, TwoTickedOfFourKeepsTheOtherTwoStagedAsTheyWere) {
  four_files();
  const std::string d_staged = index_blob("d");
  const auto result = step(commit({"a", "c"}));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, StepOutcome{Done{"Committed 2 files to main (" + rev("HEAD").substr(0, 8) + ")."}});
  EXPECT_EQ(head_file("a"), "new\n");
  EXPECT_EQ(head_file("c"), "new\n");
  EXPECT_EQ(head_file("b"), "old\n");
  EXPECT_EQ(head_file("d"), "old\n");
  EXPECT_EQ(staged(), "d\n") << "c is committed; d stays staged";
  EXPECT_EQ(index_blob("d"), d_staged);
  EXPECT_EQ(vyn::testing::read_file(repo / "d"), "newer\n");
  EXPECT_EQ(repo.git({"diff", "--name-only"}), "b\nd\n");
  const auto written = writes();
  // a and c are staged once, into the new real index; the private index takes d back to HEAD.
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0][1], "add");
  EXPECT_EQ(written[1][1], "reset");
  EXPECT_EQ(written[2][0], "commit");
}

TEST_F(CommitSteps, OnAnUnbornBranch) {
  for (const std::string f : {"a", "b", "c", "d"}) repo.write(f, f + "\n");
  repo.git({"add", "c", "d"});
  const auto result = step(commit({"a", "b", "b"}));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, StepOutcome{Done{"Committed 2 files to main (" + rev("HEAD").substr(0, 8) + ")."}});
  EXPECT_EQ(repo.git({"ls-tree", "--name-only", "HEAD"}), "a\nb\n");
  EXPECT_EQ(staged(), "c\nd\n");
  for (const auto& w : writes()) EXPECT_NE(w[0], "read-tree");
}

TEST_F(CommitSteps, DuringAMergeTheMergeIsConcluded) {
  vyn::testing::merge_with_conflicts(repo, {"x", "y"});
  repo.write("x", "resolved\n");
  repo.write("y", "resolved\n");
  runs();
  const auto result = step(commit({"x", "y"}));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(message_of(*result), "Concluded the merge: committed 2 files to main (" +
                                     rev("HEAD").substr(0, 8) + ").");
  EXPECT_FALSE(has_ref("MERGE_HEAD"));
  EXPECT_EQ(rev("HEAD^2"), rev("other"));
  for (const auto& w : writes()) {
    EXPECT_NE(w[0], "read-tree");
    EXPECT_NE(w.size() > 1 ? w[1] : "", "reset");
  }
}

TEST_F(CommitSteps, RenamesAndDeletions) {
  repo.commit("old-name", "content\n");
  repo.commit("gone", "bye\n");
  repo.git({"mv", "old-name", "new-name"});
  fs::remove(repo / "gone");
  const auto result = step(commit({"new-name", "gone"}));
  ASSERT_TRUE(result) << result.error().message;
  // A rename counts once.
  EXPECT_EQ(message_of(*result), "Committed 2 files to main (" + rev("HEAD").substr(0, 8) + ").");
  EXPECT_EQ(repo.git({"ls-tree", "--name-only", "HEAD"}), "new-name\n");
  EXPECT_EQ(repo.git_result({"cat-file", "-e", "HEAD:old-name"}).code != 0, true);
  EXPECT_EQ(repo.git_result({"cat-file", "-e", "HEAD:gone"}).code != 0, true);
  EXPECT_TRUE(vyn::testing::trim(repo.git({"status", "--porcelain"})).empty());
}

TEST_F(CommitSteps, NothingToCommit) {
  repo.commit("a", "1\n");
  const auto unlisted = step(commit({"a", "nothing-here"}));
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error(), CoreError::make(ErrorCode::nothing_to_do,
                                              "Nothing to commit: the ticked files have no changes now."));
  EXPECT_TRUE(writes().empty()) << "no scratch, no git write";
}

TEST_F(CommitSteps, AMessageOfCommentsOnlyIsRefused) {
  repo.commit("a", "1\n");
  repo.write("a", "2\n");
  const auto result = step(commit({"a"}, "# just a comment\n# and another\n"));
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (StepOutcome{Failed{"Nothing was committed: the message is empty once git "
                                         "removes comment lines (lines starting with #).",
                                         std::get<Failed>(*result).detail, {}}}));
  EXPECT_EQ(vyn::testing::trim(repo.git({"rev-list", "--count", "HEAD"})), "1");
}

TEST_F(CommitSteps, ATakenScratchNameIsSkipped) {
  repo.commit("a", "1\n");
  repo.write("a", "2\n");
  const std::string taken = "vyn-commit-" + std::to_string(::getpid()) + "-7";
  fs::create_directory(repo / ".git" / taken);
  keep_scratch = taken;
  ASSERT_TRUE(step(commit({"a"})));
  EXPECT_EQ(scratch_left(), std::vector<std::string>{taken}) << "only the old folder is left";
  const auto written = writes();
  ASSERT_FALSE(written.empty());
  EXPECT_TRUE(written[0][3].find(taken + "-1/paths") != std::string::npos) << written[0][3];
}

TEST_F(CommitSteps, ScratchNamesRunOut) {
  const fs::path parent = repo.path() / "parent";
  fs::create_directory(parent);
  const std::string base = "vyn-commit-" + std::to_string(::getpid()) + "-9";
  fs::create_directory(parent / base);
  for (int n = 1; n <= 99; ++n) fs::create_directory(parent / (base + "-" + std::to_string(n)));
  const auto made = commit::Scratch::make(parent, 9);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, "Could not make a temporary folder in " + parent.string() + ".");
}

TEST_F(CommitSteps, AStopWhileGitCommitsRemovesTheScratchFolder) {
  repo.commit("a", "1\n");
  repo.write("a", "2\n");
  const fs::path pid_file = repo.path() / "hook.pid";
  repo.write(".git/hooks/pre-commit",
             "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 30\n");
  ::chmod((repo.path() / ".git/hooks/pre-commit").c_str(), 0755);
  auto ctx = context();
  std::thread stopper([&] {
    vyn::testing::read_pid(pid_file);
    ctx.stop->signal();
  });
  const auto result = step(commit({"a"}), {}, &ctx);
  stopper.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Stopped.");
  EXPECT_EQ(vyn::testing::trim(repo.git({"rev-list", "--count", "HEAD"})), "1");
}

// git moves HEAD before it runs the post-commit hook: a stop there comes too late for the
// commit, which is reported as made, and the real index still takes the committed content.
TEST_F(CommitSteps, AStopDuringThePostCommitHookReportsTheCommitItCameTooLateFor) {
  four_files();
  const std::string d_staged = index_blob("d");
  const std::string before = rev("HEAD");
  const fs::path pid_file = repo.path() / "hook.pid";
  repo.write(".git/hooks/post-commit",
             "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 30\n");
  ::chmod((repo.path() / ".git/hooks/post-commit").c_str(), 0755);
  auto ctx = context();
  std::thread stopper([&] {
    vyn::testing::read_pid(pid_file);
    ctx.stop->signal();
  });
  const OpResult result = body(commit({"a", "c"}), {}, &ctx);
  stopper.join();
  ASSERT_NE(rev("HEAD"), before);
  const auto* done = std::get_if<DoneWithDetail>(&result.end);
  ASSERT_TRUE(done) << "ended as variant " << result.end.index();
  EXPECT_EQ(done->message, "Committed 2 files to main (" + rev("HEAD").substr(0, 8) + ").");
  EXPECT_TRUE(done->detail && done->detail->starts_with(
                                  "The stop came too late: git had already made the commit."))
      << done->detail.value_or("");
  EXPECT_EQ(staged(), "d\n") << "the committed a and c are not staged for a revert";
  EXPECT_EQ(index_blob("d"), d_staged);
  EXPECT_EQ(repo.git({"diff", "--name-only"}), "b\nd\n");
}

// A process killed in the middle of a commit: git, which runs on in a process group of its own,
// finishes the commit, and the repository is left as git's own commit would leave it; the next
// open removes the lock and the scratch folder that the dead process left.
class CommitCrash : public CommitSteps, public ::testing::WithParamInterface<const char*> {
 protected:
  // The next start of the program opens the repository.
  void open_again() {
    auto manager = repo::RepoManager::create(git::GitRunner(log),
                                             std::make_shared<vyn::testing::RecordingSink>());
    auto opened = manager->open(repo.path().string(), true, true);
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_TRUE(manager->close(opened->snapshot.repo_id));
    EXPECT_TRUE(manager->wait_idle(60s));
  }
};

// The hook tells that it runs (with git's pid), then waits until the test lets it go; the
// process that runs the commit is killed meanwhile.
TEST_P(CommitCrash, KilledWhileAHookRunsTheCommitEndsAsGitWouldLeaveIt) {
  const std::string hook = GetParam();
  four_files();
  const std::string d_staged = index_blob("d");
  const std::string before = rev("HEAD");

  const fs::path ready = repo.path() / "ready";
  const fs::path go = repo.path() / "go";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  repo.write(".git/hooks/" + hook, "#!/bin/sh\necho $PPID > '" + ready.string() + ".new'\nmv '" +
                                       ready.string() + ".new' '" + ready.string() + "'\nread line < '" +
                                       go.string() + "'\n");
  ::chmod((repo.path() / ".git/hooks" / hook).c_str(), 0755);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)step(commit({"a", "c"}));
    ::_exit(0);
  }
  ASSERT_TRUE(eventually([&] { return fs::exists(ready); })) << "the hook never ran";
  const pid_t git = vyn::testing::read_pid(ready);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  // git goes on alone: let the hook end, and wait for git to end.
  const int fd = ::open(go.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "\n", 1), 1);
  ::close(fd);
  ASSERT_TRUE(eventually([&] { return !vyn::testing::alive(git); })) << "git did not end";

  ASSERT_NE(rev("HEAD"), before) << "git made the commit";
  EXPECT_EQ(head_file("a"), "new\n");
  EXPECT_EQ(head_file("c"), "new\n");
  EXPECT_EQ(head_file("d"), "old\n");
  // What git's own commit leaves: the committed files are not staged for a revert, and what
  // else was staged stays staged.
  EXPECT_EQ(staged(), "d\n");
  EXPECT_EQ(index_blob("d"), d_staged);

  open_again();
  EXPECT_EQ(left_in(repo / ".git"), std::vector<std::string>{});
  EXPECT_EQ(staged(), "d\n");
  EXPECT_EQ(repo.git({"diff", "--name-only"}), "b\nd\n");
}

INSTANTIATE_TEST_SUITE_P(Hooks, CommitCrash, ::testing::Values("pre-commit", "post-commit"),
                         [](const auto& info) {
                           return std::string(info.param) == "pre-commit" ? "BeforeTheCommit"
                                                                          : "AfterTheCommit";
                         });

// What the open removes: only what commits of processes that no longer run left, in the git
// folder and in those of the worktrees.
TEST_F(CommitCrash, TheOpenRemovesOnlyWhatDeadCommitsLeft) {
  repo.commit("a", "1\n");
  repo.git({"worktree", "add", "-q", (repo.path() / "wt").string()});
  const fs::path git_dir = repo / ".git";
  const fs::path wt_dir = git_dir / "worktrees" / "wt";
  const std::string dead = std::to_string(dead_pid());
  const std::string live = std::to_string(::getppid());

  fs::create_directories(git_dir / ("vyn-commit-" + dead + "-3") / "inner");
  fs::create_directories(git_dir / ("vyn-commit-" + dead + "-3-1"));
  fs::create_directories(git_dir / ("vyn-commit-" + live + "-3"));
  fs::create_directories(git_dir / "vyn-commit-x-3");
  repo.write(".git/index.lock", "vyn-commit-" + dead + "-3\n");
  fs::create_directories(wt_dir / ("vyn-commit-" + dead + "-4"));
  repo.write(".git/worktrees/wt/index.lock", "vyn-commit-" + live + "-4\n");

  ops::commit::remove_left_behind(git_dir);
  EXPECT_EQ(left_in(git_dir),
            (std::vector<std::string>{"vyn-commit-" + live + "-3", "vyn-commit-x-3"}));
  EXPECT_EQ(left_in(wt_dir), std::vector<std::string>{"index.lock"});

  // git's own lock, whatever it holds, is never touched.
  repo.write(".git/index.lock", "");
  fs::remove(wt_dir / "index.lock");
  repo.write(".git/worktrees/wt/index.lock", "DIRC");
  ops::commit::remove_left_behind(git_dir);
  EXPECT_TRUE(fs::exists(git_dir / "index.lock"));
  EXPECT_TRUE(fs::exists(wt_dir / "index.lock"));
  fs::remove(git_dir / "index.lock");
  fs::remove(wt_dir / "index.lock");
  fs::remove(git_dir / ("vyn-commit-" + live + "-3"));
  fs::remove(git_dir / "vyn-commit-x-3");
}

// The open itself clears them away.
TEST_F(CommitCrash, AnOpenClearsAwayALeftLockAndScratchFolder) {
  repo.commit("a", "1\n");
  const std::string dead = std::to_string(dead_pid());
  fs::create_directories(repo / ".git" / ("vyn-commit-" + dead + "-1"));
  repo.write(".git/index.lock", "vyn-commit-" + dead + "-1\n");
  open_again();
  EXPECT_EQ(left_in(repo / ".git"), std::vector<std::string>{});
}

class CommitPush : public CommitSteps {
 protected:
  void SetUp() override {
    repo.commit("a", "1\n");
    repo.git({"remote", "add", "origin", remote.path().string()});
  }
  vyn::testing::TempRepo remote{true};
};

TEST_F(CommitPush, ToABareRemote) {
  repo.write("a", "2\n");
  const auto result = step(commit({"a"}, "msg", true));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, StepOutcome{Done{"Committed 1 file to main (" + rev("HEAD").substr(0, 8) +
                                      "). Pushed main to origin/main, and set it as its upstream."}});
  EXPECT_EQ(vyn::testing::trim(remote.git({"rev-parse", "main"})), rev("HEAD"));
}

TEST_F(CommitPush, ARejectedPushStillReportsTheCommit) {
  repo.git({"push", "-q", "-u", "origin", "main"});
  repo.write("b", "ours\n");
  repo.git({"add", "b"});
  repo.git({"commit", "-q", "-m", "ours"});
  repo.git({"push", "-q", "-f", "origin", "HEAD:main"});
  repo.git({"reset", "-q", "--hard", "HEAD~1"});
  repo.write("a", "2\n");
  const auto result = step(commit({"a"}, "msg", true));
  ASSERT_TRUE(result);
  ASSERT_TRUE(std::holds_alternative<Failed>(*result)) << message_of(*result);
  const auto& failed = std::get<Failed>(*result);
  EXPECT_TRUE(failed.message.starts_with("Committed. The push failed: "));
  const std::string sentence = "Committed 1 file to main (" + rev("HEAD").substr(0, 8) + ").";
  EXPECT_TRUE(failed.detail->starts_with(sentence + "\n"));
  EXPECT_EQ(failed.hints, (std::vector<Hint>{Hint{Hint::Push{"main", "origin"}}, Hint{Hint::Fetch{}},
                                             Hint{Hint::Pull{"main"}},
                                             Hint{Hint::ForcePush{"main", "origin", std::nullopt}}}));
}

TEST_F(CommitPush, NoBranchOrNoRemoteToPushTo) {
  repo.git({"checkout", "-q", "--detach"});
  repo.write("a", "2\n");
  const auto detached = step(commit({"a"}, "msg", true));
  ASSERT_TRUE(detached) << detached.error().message << detached.error().detail.value_or("");
  const std::string sentence = "Committed 1 file on the detached HEAD (" + rev("HEAD").substr(0, 8) + ").";
  EXPECT_EQ(*detached, (StepOutcome{Failed{
                           "Committed. The push failed: HEAD is detached, so there is no branch to push.",
                           sentence, {}}}));

  repo.git({"checkout", "-q", "main"});
  repo.git({"remote", "rename", "origin", "first"});
  repo.git({"remote", "add", "second", "/nowhere"});
  repo.write("a", "3\n");
  const auto two = step(commit({"a"}, "msg", true));
  ASSERT_TRUE(two) << two.error().message << two.error().detail.value_or("");
  EXPECT_EQ(message_of(*two), "Committed. The push failed: there is no remote to push it to.");
}

// A lock left by a git that crashed: the commit is refused as other operations are, before
// anything is written, so that the real index never falls behind HEAD.
TEST_F(CommitPush, ALeftoverIndexLockRefusesTheCommitBeforeAnythingIsWritten) {
  repo.write("a", "2\n");
  repo.write(".git/index.lock", "");
  const std::string head = rev("HEAD");
  const std::string index = vyn::testing::read_file(repo / ".git/index");
  const auto result = step(commit({"a"}, "msg", true));
  ASSERT_TRUE(result) << result.error().message;
  const auto* failed = std::get_if<Failed>(&*result);
  ASSERT_TRUE(failed) << message_of(*result);
  EXPECT_EQ(failed->message,
            "The lock file " + (repo / ".git/index.lock").string() +
                " is in the way: another git may be working in this repository, or a git that "
                "stopped left it behind. If no git is running, delete that file, then try again.");
  EXPECT_TRUE(failed->detail && failed->detail->find((repo / ".git/index.lock").string()) !=
                                    std::string::npos)
      << failed->detail.value_or("");
  EXPECT_EQ(rev("HEAD"), head);
  EXPECT_EQ(vyn::testing::read_file(repo / ".git/index"), index);
  EXPECT_EQ(vyn::testing::read_file(repo / "a"), "2\n");
  EXPECT_TRUE(fs::exists(repo / ".git/index.lock")) << "the other process's lock stays";
  EXPECT_TRUE(writes().empty());
  EXPECT_NE(remote.git_result({"rev-parse", "--verify", "--quiet", "main"}).code, 0)
      << "nothing was pushed";
}

// While the commit runs it holds the real index's lock as git does: another git cannot stage
// into it, or commit past it, meanwhile.
TEST_F(CommitSteps, TheRealIndexIsLockedWhileGitCommits) {
  four_files();
  const fs::path seen = repo.path() / "seen";
  repo.write(".git/hooks/pre-commit",
             "#!/bin/sh\nif [ -e '" + (repo / ".git/index.lock").string() + "' ]; then echo locked > '" +
                 seen.string() + "'; fi\n");
  ::chmod((repo.path() / ".git/hooks/pre-commit").c_str(), 0755);
  ASSERT_TRUE(step(commit({"a"})));
  EXPECT_EQ(vyn::testing::read_file(seen), "locked\n");
  EXPECT_FALSE(fs::exists(repo / ".git/index.lock")) << "given up at the end";
}

// A refused commit leaves the real index exactly as it was, although the new one was already in
// place while git ran.
TEST_F(CommitSteps, ARefusedCommitPutsTheOldIndexBack) {
  four_files();
  const std::string index = vyn::testing::read_file(repo / ".git/index");
  repo.write(".git/hooks/pre-commit", "#!/bin/sh\nexit 1\n");
  ::chmod((repo.path() / ".git/hooks/pre-commit").c_str(), 0755);
  const auto result = step(commit({"a", "c"}));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(std::holds_alternative<Failed>(*result)) << message_of(*result);
  EXPECT_EQ(vyn::testing::read_file(repo / ".git/index"), index);
  EXPECT_FALSE(fs::exists(repo / ".git/index.lock"));
}

// The committed entries come into the real index with what git learnt when it read the files,
// so that status needs to read none of them again.
TEST_F(CommitSteps, TheCommittedEntriesKeepTheirFileFacts) {
  four_files();
  ASSERT_TRUE(step(commit({"a", "c"})));
  for (const std::string f : {"a", "c"}) {
    const std::string debug = repo.git({"ls-files", "--debug", "--", f});
    EXPECT_EQ(debug.find("mtime: 0:0"), std::string::npos) << debug;
    EXPECT_NE(debug.find("size: 4\t"), std::string::npos) << debug;
  }
  EXPECT_EQ(repo.git({"status", "--porcelain", "--", "a", "c"}), "");
}

// A file changed in the same instant as the index was written looks unchanged by its file facts;
// git reads such files again because the index is no older than they are. The copies the
// commit works in keep that time, so the change is still seen.
TEST_F(CommitSteps, AChangeInTheSameInstantAsTheIndexIsCommitted) {
  // Only the modification time and the size then tell git whether the file changed.
  repo.git({"config", "core.trustctime", "false"});
  repo.commit("a", "1\n");
  struct stat st;
  ASSERT_EQ(::stat((repo / "a").c_str(), &st), 0);
  repo.write("a", "2\n");
  const struct timespec times[2] = {st.st_mtim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (repo / "a").c_str(), times, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (repo / ".git/index").c_str(), times, 0), 0);
  const auto result = step(commit({"a"}));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(head_file("a"), "2\n");
}

// A pre-commit hook that stages its own edit (a formatter) changes what is committed; the real
// index follows the commit, not what was ticked.
TEST_F(CommitSteps, AHookThatStagesItsEditLeavesTheIndexMatchingTheCommit) {
  four_files();
  repo.write(".git/hooks/pre-commit", "#!/bin/sh\necho formatted > a\ngit add a\n");
  ::chmod((repo.path() / ".git/hooks/pre-commit").c_str(), 0755);
  ASSERT_TRUE(step(commit({"a", "c"})));
  EXPECT_EQ(head_file("a"), "formatted\n");
  EXPECT_EQ(staged(), "d\n");
  EXPECT_EQ(repo.git({"diff", "--name-only"}), "b\nd\n");
}

// Conflicted files outside an operation (a stash that did not apply cleanly) stay conflicted;
// the ticked file is committed on its own.
TEST_F(CommitSteps, ConflictedFilesThatAreNotTickedStayConflicted) {
  repo.commit("a", "1\n");
  repo.commit("x", "1\n");
  repo.write("x", "stashed\n");
  repo.git({"stash", "-q"});
  repo.write("x", "here\n");
  repo.git({"commit", "-q", "-am", "here"});
  ASSERT_NE(repo.git_result({"stash", "pop", "-q"}).code, 0);
  repo.write("a", "2\n");
  const auto result = step(commit({"a"}));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(head_file("a"), "2\n");
  EXPECT_EQ(head_file("x"), "here\n");
  EXPECT_EQ(repo.git({"diff", "--name-only", "--diff-filter=U"}), "x\n");
}

TEST_F(CommitSteps, AStagedRemovalIsCommitted) {
  repo.commit("a", "1\n");
  repo.commit("gone", "1\n");
  repo.git({"rm", "-q", "gone"});
  const auto result = step(commit({"gone"}));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(message_of(*result), "Committed 1 file to main (" + rev("HEAD").substr(0, 8) + ").");
  EXPECT_EQ(repo.git({"ls-tree", "--name-only", "HEAD"}), "a\n");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
}

// A name that is not UTF-8 is shown and ticked with U+FFFD in place of its bytes; the file is
// found by what its name really is.
TEST_F(CommitSteps, AFileWhoseNameIsNotUtf8IsCommitted) {
  repo.commit("a", "1\n");
  repo.write("bad\xFE.txt", "x\n");
  repo.write("a", "2\n");
  const auto result = step(commit({"bad\xEF\xBF\xBD.txt", "a"}));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(message_of(*result), "Committed 2 files to main (" + rev("HEAD").substr(0, 8) + ").")
      << repo.git({"log", "--stat", "-2"});
  EXPECT_EQ(repo.git({"ls-tree", "-z", "--name-only", "HEAD"}), std::string("a\0bad\xFE.txt\0", 11));
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
}

TEST_F(CommitSteps, TwoNamesThatShowAlikeAreNotGuessedBetween) {
  repo.commit("a", "1\n");
  repo.write("bad\xFE.txt", "x\n");
  repo.write("bad\xFF.txt", "y\n");
  const std::string head = rev("HEAD");
  const auto result = step(commit({"bad\xEF\xBF\xBD.txt"}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, ErrorCode::bad_request);
  EXPECT_EQ(result.error().message,
            "“bad\xEF\xBF\xBD.txt” cannot be committed from here: more than one file shows under "
            "this name, because their names hold bytes that are not UTF-8 (shown as "
            "“\xEF\xBF\xBD”). Rename them, or commit them with git in a terminal.");
  EXPECT_EQ(rev("HEAD"), head);
  EXPECT_TRUE(writes().empty());
  EXPECT_FALSE(fs::exists(repo / ".git/index.lock"));
}

}  // namespace
}  // namespace vyn::ops

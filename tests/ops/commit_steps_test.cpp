// The commit of ticked files through a private index on real repositories: exactly the ticked
// files are committed, whatever else is staged stays staged, the scratch folder never outlives
// the operation, and the push after the commit.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "core/ops/commit.h"
#include "tests/ops/op_fixture.h"
#include "tests/support/processes.h"

namespace vyn::ops {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Args;
using testing::message_of;
using Hint = dto::OpHint;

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
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(written[0], (Args{"read-tree", rev("HEAD~1")}));
  EXPECT_EQ(written[1][1], "add");
  EXPECT_EQ(written[2][0], "commit");
  EXPECT_EQ(written[3][1], "reset");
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
  EXPECT_TRUE(writes()[1][3].find(taken + "-1/paths") != std::string::npos);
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
  ASSERT_TRUE(detached);
  const std::string sentence = "Committed 1 file on the detached HEAD (" + rev("HEAD").substr(0, 8) + ").";
  EXPECT_EQ(*detached, (StepOutcome{Failed{
                           "Committed. The push failed: HEAD is detached, so there is no branch to push.",
                           sentence, {}}}));

  repo.git({"checkout", "-q", "main"});
  repo.git({"remote", "rename", "origin", "first"});
  repo.git({"remote", "add", "second", "/nowhere"});
  repo.write("a", "3\n");
  const auto two = step(commit({"a"}, "msg", true));
  ASSERT_TRUE(two);
  EXPECT_EQ(message_of(*two), "Committed. The push failed: there is no remote to push it to.");
}

TEST_F(CommitPush, AFailedIndexUpdateSaysThePushWasNotMadeAndOffersIt) {
  repo.write("a", "2\n");
  // Another program holds the real index: the commit, made in the private index, goes through.
  repo.write(".git/index.lock", "");
  const auto result = step(commit({"a"}, "msg", true));
  fs::remove(repo / ".git/index.lock");
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(std::holds_alternative<DoneWithDetail>(*result)) << message_of(*result);
  const auto& done = std::get<DoneWithDetail>(*result);
  EXPECT_EQ(done.message, "Committed 1 file to main (" + rev("HEAD").substr(0, 8) +
                              "). The committed files may still show as changed: updating the "
                              "index failed (below). The push was not made.");
  EXPECT_TRUE(done.detail && done.detail->find("index.lock") != std::string::npos);
  EXPECT_EQ(done.hints, (std::vector<Hint>{Hint{Hint::Push{"main", "origin"}}}));
  EXPECT_NE(remote.git_result({"rev-parse", "--verify", "--quiet", "main"}).code, 0)
      << "nothing was pushed";
}

}  // namespace
}  // namespace vyn::ops

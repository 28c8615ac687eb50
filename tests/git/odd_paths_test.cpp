// Folder names that break line-based reading (a line feed) and names that are not UTF-8: git's
// answers about where things live are read whole and reach the file system as git's bytes.
#include <gtest/gtest.h>

#include "core/git/in_progress.h"
#include "core/git/rev_parse.h"
#include "core/git/runner.h"
#include "core/git/status.h"
#include "core/git/worktrees.h"
#include "core/utf8.h"
#include "tests/support/temp_repo.h"

namespace vyn::git {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempRepo;

// A repository on "main" at `path`, with one commit.
TempRepo init_at(const fs::path& path) {
  // The folder, and any missing parents such as one whose name holds a line feed, is made before
  // git init runs in it.
  fs::create_directories(path);
  TempRepo repo(path);
  repo.git({"init", "-q", "-b", "main"});
  repo.commit("f", "base\n");
  return repo;
}

// split_values accepts the output only when it is exactly `count` values, each ended by a line
// feed; anything else gives nullopt. For example, "a\nb\nc\n" with a count of 2 holds three values
// for two options, so one value must have held a line feed. Empty output with a count of 0 is an
// empty list, not a failure.
TEST(RevParseValues, OneLineFeedEndedValuePerOption) {
  using V = std::optional<std::vector<std::string>>;
  const struct {
    std::string out;
    std::size_t count;
    V values;
  } cases[] = {
      {"a\nb\n", 2, V{{"a", "b"}}},
      {"\n/x\n", 2, V{{"", "/x"}}},
      {"", 0, V{std::vector<std::string>{}}},
      {"a\nb", 2, std::nullopt},        // the last value is not ended
      {"a\nb\nc\n", 2, std::nullopt},   // a value holds a line feed
      {"a\n", 2, std::nullopt},         // a value is missing
      {"a\n\xff\n", 2, V{{"a", "\xff"}}},  // bytes stay bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rev_parse::split_values(c.out, c.count), c.values)
        << ::testing::PrintToString(c.out);
  }
}

TEST(RevParseValues, AValueWithALineFeedIsAskedAlone) {
  TempDir holder;
  const fs::path odd = holder.path() / "we\nird";
  init_at(odd);
  // A real repository also sits at the folder the odd name would turn into if it were cut at its
  // line feed.
  init_at(holder.path() / "we");
  auto log = CommandLog::create();
  GitRunner runner(log);

  // The top-level path holds a line feed, so the joint run prints three lines for two options.
  // split_values refuses that, and each option is then asked in a run of its own.
  auto answer = rev_parse::ask(runner, odd, {{"--show-toplevel"}, {"--is-bare-repository"}});
  ASSERT_TRUE(answer) << answer.error().message;
  ASSERT_TRUE(answer->values);
  // fs::canonical matches git's resolved top level even when the temporary folder is reached
  // through a symbolic link.
  EXPECT_EQ(*answer->values, (std::vector<std::string>{fs::canonical(odd).string(), "false"}));
  EXPECT_EQ(log->query({}).size(), 3u) << "one run together, then one for each value";
}

struct OddFolderStateFiles : ::testing::Test {
  std::shared_ptr<CommandLog> log = CommandLog::create();
  GitRunner runner{log};
  TempDir holder;

  // A merge stopped on a conflict in a linked worktree of the repository at `main_folder`.
  fs::path stopped_merge_in_linked(const fs::path& main_folder) {
    TempRepo repo = init_at(main_folder);
    repo.git({"checkout", "-q", "-b", "other"});
    repo.commit("f", "theirs\n");
    repo.git({"checkout", "-q", "main"});
    repo.commit("f", "ours\n");
    // The main worktree is detached because git refuses to check out "main" in the linked worktree
    // while it is checked out elsewhere.
    repo.git({"checkout", "-q", "--detach"});
    const fs::path linked = holder.path() / "linked";
    repo.git({"worktree", "add", "-q", linked.string(), "main"});
    // Both branches changed the single line of f from "base", so the merge stops on a conflict and
    // exits non-zero.
    EXPECT_NE(TempRepo(linked).git_result({"merge", "other"}).code, 0);
    return linked;
  }
};

// The linked worktree's state files live under the main folder's .git, and that path holds a line
// feed. The stopped merge is found only if git's answer about that location is read whole.
TEST_F(OddFolderStateFiles, MergeStoppedInALinkedWorktreeOfAFolderWithALineFeed) {
  const fs::path linked = stopped_merge_in_linked(holder.path() / "main\nfolder");
  auto status = status::read(runner, linked);
  ASSERT_TRUE(status) << status.error().message;
  auto banner = progress::read_in_progress(runner, linked, status->unmerged, std::nullopt);
  ASSERT_TRUE(banner) << banner.error().message;
  ASSERT_TRUE(*banner) << "the stopped merge is seen";
  EXPECT_EQ((*banner)->kind, progress::InProgressKind::merge);
  // The markers state means f still holds the conflict markers the failed merge wrote.
  EXPECT_EQ((*banner)->files,
            (std::vector<progress::ConflictFile>{{"f", progress::ConflictState::markers}}));
  auto kind = progress::read_kind(runner, linked);
  ASSERT_TRUE(kind);
  EXPECT_EQ(*kind, progress::InProgressKind::merge);
}

TEST(NamesNotUtf8, AConflictedFileIsJudgedByItsBytesAndShownLossily) {
  TempRepo repo;
  // The leading byte is not valid UTF-8, so the name differs between git's raw bytes and its shown
  // form.
  const std::string file = "\xff-bad.txt";
  testing::merge_with_conflicts(repo, {file});
  GitRunner runner(CommandLog::create());

  auto status = status::read(runner, repo.path());
  ASSERT_TRUE(status) << status.error().message;
  ASSERT_EQ(status->unmerged.size(), 1u);
  EXPECT_EQ(status->unmerged[0].path, file) << "git's bytes, for git and the file system";
  EXPECT_EQ(status->summary.conflicted_paths, std::vector<std::string>{"\xef\xbf\xbd-bad.txt"});
  const auto judge = [&] {
    auto banner = progress::read_in_progress(runner, repo.path(), status->unmerged, std::nullopt);
    EXPECT_TRUE(banner && *banner);
    return banner && *banner ? (*banner)->files : std::vector<progress::ConflictFile>{};
  };
  using S = progress::ConflictState;
  EXPECT_EQ(judge(), (std::vector<progress::ConflictFile>{{"\xef\xbf\xbd-bad.txt", S::markers}}));
  // Writing content without markers turns the file to resolved. Reaching that file on disk works
  // only because the raw path, not the lossy one, is used to open it.
  testing::write_file(repo.path() / file, "merged\n");
  EXPECT_EQ(judge(), (std::vector<progress::ConflictFile>{{"\xef\xbf\xbd-bad.txt", S::resolved}}));
}

TEST(NamesNotUtf8, AWorktreeFolderKeepsItsBytes) {
  TempRepo repo;
  repo.commit("f", "1\n");
  TempDir holder;
  const fs::path linked = holder.path() / "wt-\xfe";
  repo.git({"worktree", "add", "-q", "--detach", linked.native()});
  GitRunner runner(CommandLog::create());

  auto listed = worktrees::read(runner, repo.path());
  ASSERT_TRUE(listed) << listed.error().message;
  // The main worktree is listed first, so index 1 is the linked one.
  ASSERT_EQ(listed->size(), 2u);
  const std::string& path = (*listed)[1].path;
  std::error_code error;
  // The error_code overload keeps fs::equivalent from throwing when a path does not exist; it
  // returns false instead, and the check fails.
  EXPECT_TRUE(fs::equivalent(path, linked, error)) << "the listed path leads to the folder";
  EXPECT_EQ(worktrees::serialize((*listed)[1])["path"], utf8::lossy(path)) << "shown lossily";
  EXPECT_NE(utf8::lossy(path).find("wt-\xef\xbf\xbd"), std::string::npos);
}

}  // namespace
}  // namespace vyn::git

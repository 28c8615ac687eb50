// The status readers on real repositories brought into each state with git itself.
#include "core/git/status.h"

#include <gtest/gtest.h>

#include "core/git/runner.h"
#include "core/git/status_summary.h"
#include "tests/support/temp_repo.h"

namespace vyn::git::status {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempRepo;

// Each test gets a fresh command log, a runner writing to it and a new temporary repository.
struct StatusRead : ::testing::Test {
  std::shared_ptr<CommandLog> log = CommandLog::create();
  GitRunner runner{log};
  TempRepo repo;

  const FileEntry* find(const std::vector<FileEntry>& files, const std::string& path) {
    for (const auto& f : files) {
      if (f.path == path) return &f;
    }
    ADD_FAILURE() << "no entry for " << path;
    return nullptr;
  }
};

TEST_F(StatusRead, EveryKindOfChange) {
  repo.commit("staged.txt", "1\n");
  repo.commit("unstaged.txt", "1\n");
  repo.commit("both.txt", "1\n");
  // The text is long enough for git's similarity check to pair the old and new names as a rename.
  repo.commit("old name.txt", "rename me\nwith enough text to be found\n");
  repo.commit("replaced", "was tracked\n");
  repo.commit("link", "a file first\n");

  repo.write("staged.txt", "2\n");
  repo.git({"add", "staged.txt"});
  repo.write("unstaged.txt", "2\n");
  repo.write("both.txt", "2\n");
  repo.git({"add", "both.txt"});
  repo.write("both.txt", "3\n");
  repo.git({"mv", "old name.txt", "new name.txt"});
  repo.git({"rm", "-q", "--cached", "replaced"});  // deleted in the index, still on disk
  // Swapping the tracked file for a symlink changes its type in the worktree only, which reads as
  // ".T".
  fs::remove(repo / "link");
  fs::create_symlink("staged.txt", repo / "link");
  repo.write("added.txt", "new\n");
  repo.git({"add", "added.txt"});
  repo.write("dir/untracked file.txt", "u\n");
  // A line feed in a name survives because the records are NUL-separated.
  repo.write("line\nbreak", "u\n");
  // A lone 0xe9 is not valid UTF-8, so this name comes back with U+FFFD in its place.
  repo.write("latin\xe9.txt", "u\n");

  auto files = read_files(runner, repo.path());
  ASSERT_TRUE(files) << files.error().message;
  using S = FileStatus;
  // Listed in byte order. Untracked files in a new directory appear one by one. "replaced" is
  // deleted in the index yet untracked on disk, so its two records merge into one modified entry,
  // staged and unstaged.
  const std::vector<FileEntry> expected = {
      {"added.txt", std::nullopt, S::added, true, false},
      {"both.txt", std::nullopt, S::modified, true, true},
      {"dir/untracked file.txt", std::nullopt, S::untracked, false, true},
      {"latin\xef\xbf\xbd.txt", std::nullopt, S::untracked, false, true},
      {"line\nbreak", std::nullopt, S::untracked, false, true},
      {"link", std::nullopt, S::type_changed, false, true},
      {"new name.txt", "old name.txt", S::renamed, true, false},
      {"replaced", std::nullopt, S::modified, true, true},
      {"staged.txt", std::nullopt, S::modified, true, false},
      {"unstaged.txt", std::nullopt, S::modified, false, true},
  };
  EXPECT_EQ(*files, expected);

  // untracked is 4: the directory file, the Latin name, the line-break name and the copy of
  // "replaced" left on disk.
  auto parsed = read(runner, repo.path());
  ASSERT_TRUE(parsed);
  // Tracked: added, both, link, renamed, replaced (deletion), staged, unstaged.
  EXPECT_EQ(parsed->summary, (StatusSummary{7, 4, 0, {}}));

  auto tracked = read_tracked(runner, repo.path());
  ASSERT_TRUE(tracked);
  // read_tracked leaves untracked files out: changed stays at 7 and untracked is 0.
  EXPECT_EQ(tracked->summary, (StatusSummary{7, 0, 0, {}}));
}

TEST_F(StatusRead, ConflictedFilesWithTheirLetters) {
  // Three conflicts follow: "both", changed on both branches, gives UU; "gone there", removed on
  // other but changed on main, gives UD; "added both", created separately on each branch, gives
  // AA. The merge has to fail for the conflicts to remain.
  repo.commit("both", "base\n");
  repo.commit("gone there", "base\n");
  repo.git({"checkout", "-q", "-b", "other"});
  repo.commit("both", "theirs\n");
  repo.git({"rm", "-q", "gone there"});
  repo.git({"commit", "-q", "-m", "remove"});
  repo.commit("added both", "theirs\n");
  repo.git({"checkout", "-q", "main"});
  repo.commit("both", "ours\n");
  repo.commit("gone there", "ours\n");
  repo.commit("added both", "ours\n");
  EXPECT_NE(repo.git_result({"merge", "other"}).code, 0);

  auto parsed = read(runner, repo.path());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->unmerged, (std::vector<Unmerged>{
                                  {"added both", 'A', 'A'},
                                  {"both", 'U', 'U'},
                                  {"gone there", 'U', 'D'},
                              }));
  // Conflicted paths come out sorted, and each conflict also counts as changed.
  EXPECT_EQ(parsed->summary, (StatusSummary{3, 0, 3, {"added both", "both", "gone there"}}));

  auto summary = read_summary(runner, repo.path());
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->summary, parsed->summary);
  // read_summary gives the same counts and also sees that a merge is in progress.
  EXPECT_EQ(summary->in_progress, progress::InProgressKind::merge);

  auto files = read_files(runner, repo.path());
  ASSERT_TRUE(files);
  // The file list carries no conflict letters: every entry is unmerged, unstaged only, with no
  // source path.
  for (const auto& f : *files) {
    EXPECT_EQ(f, (FileEntry{f.path, std::nullopt, FileStatus::unmerged, false, true}));
  }
}

TEST_F(StatusRead, ManyConflictsKeepTheFullList) {
  // With 205 conflicts, all are counted and kept in unmerged, but the summary's path list holds
  // only the first 200 names.
  const std::vector<std::string> names = testing::numbered_files(205);
  testing::merge_with_conflicts(repo, names);

  auto parsed = read(runner, repo.path());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->summary.conflicted, 205u);
  EXPECT_EQ(parsed->unmerged.size(), 205u);
  EXPECT_EQ(parsed->summary.conflicted_paths,
            std::vector<std::string>(names.begin(), names.begin() + 200));
}

TEST_F(StatusRead, CleanTreeAndUnbornBranch) {
  // A repository with no commits reads as an empty summary; after one commit the summary and the
  // in-progress kind both equal their defaults.
  auto parsed = read(runner, repo.path());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->summary, StatusSummary{});
  repo.commit("a", "1\n");
  auto summary = read_summary(runner, repo.path());
  ASSERT_TRUE(summary);
  EXPECT_EQ(*summary, SummaryAndKind{});
}

TEST_F(StatusRead, ReadsAreLogged) {
  ASSERT_TRUE(read(runner, repo.path()));
  // One status read logs exactly one command, as a read with exit code 0.
  const auto records = log->query({});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, CommandKind::read);
  EXPECT_EQ(records[0].exit_code, 0);
}

TEST(StatusErrors, RunnerErrorsPassThrough) {
  GitRunner runner{CommandLog::create()};
  TempDir plain;
  // In a plain directory git itself fails, and its own message is passed on in the error.
  auto not_repo = read(runner, plain.path());
  ASSERT_FALSE(not_repo);
  EXPECT_EQ(not_repo.error().code, ErrorCode::git_failed);
  EXPECT_NE(not_repo.error().message.find("not a git repository"), std::string::npos)
      << not_repo.error().message;

  // A directory that does not exist gives path_missing rather than git_failed.
  auto missing = read_files(runner, plain.path() / "gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::path_missing);

  auto summary = read_summary(runner, plain.path());
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().code, ErrorCode::git_failed);
}

}  // namespace
}  // namespace vyn::git::status

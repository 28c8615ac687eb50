// The history model over histories that git itself lists: the readers' records go in as the
// loader feeds them, and the rows, labels and message-search arguments are checked against git.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/git/command_log.h"
#include "core/git/log.h"
#include "core/git/runner.h"
#include "core/git/status.h"
#include "core/repo/facts_read.h"
#include "core/repo/state.h"
#include "tests/support/temp_repo.h"

namespace vyn::repo {
namespace {

using testing::TempRepo;
using testing::trim;

// One runner serves both the reads of refs and status and the log read.
struct Loaded {
  git::GitRunner runner{git::CommandLog::create()};
  RepoFacts facts;
};

// The status is read first because read_repo_refs takes its summary. The ASSERTs here only leave
// this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
void read_facts(const TempRepo& repo, Loaded& loaded) {
  auto status = git::status::read(loaded.runner, repo.path());
  ASSERT_TRUE(status.has_value()) << status.error().message;
  auto read = read_repo_refs(loaded.runner, repo.path(), status->summary);
  ASSERT_TRUE(read.has_value()) << read.error().message << " " << read.error().detail.value_or("");
  loaded.facts = std::move(read->facts);
}

// Each page from git's log is appended in the order git lists it, and log_read() then marks the
// read as finished.
void load(RepoState& state, const Loaded& loaded, const TempRepo& repo) {
  auto result = git::log::read(loaded.runner, repo.path(), state.log_args(),
                               [&](std::vector<git::log::Commit>&& page) {
                                 state.append(std::move(page));
                               });
  ASSERT_TRUE(result.has_value()) << result.error().message;
  state.log_read();
}

// Gives null when no row carries the hash, so callers ASSERT before dereferencing.
const GraphRow* row_of(const std::vector<GraphRow>& rows, const std::string& hash) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const GraphRow& r) { return r.hash == hash; });
  return it == rows.end() ? nullptr : &*it;
}

// History: base, then topic branched off it, then a main commit and a --no-ff merge of topic; v1
// tags base, a detached linked worktree sits at topic, and a stash with untracked files is made
// before further local edits.
TEST(RepoStateWithGit, RowsOfARepositoryWithMergeStashWorktreeAndLocalChanges) {
  testing::prepare_git_environment();
  TempRepo repo;
  const std::string base = repo.commit("a.txt", "1\n", "base");
  repo.git({"checkout", "-q", "-b", "topic"});
  const std::string topic = repo.commit("t.txt", "t\n", "topic work");
  repo.git({"checkout", "-q", "main"});
  repo.commit("a.txt", "2\n", "main work");
  repo.git({"merge", "-q", "--no-ff", "-m", "Merge topic\n\nbody mentions the needle", "topic"});
  const std::string merge = repo.head();
  repo.git({"tag", "v1", base});
  testing::TempDir linked_parent;
  const std::string linked = (linked_parent.path() / "linked").string();
  repo.git({"worktree", "add", "-q", "--detach", linked, topic});
  repo.write("a.txt", "3\n");
  repo.write("new.txt", "untracked\n");
  // With -u the stash has a third parent holding the untracked files; both that commit and the
  // index commit must get no row.
  repo.git({"stash", "push", "-q", "-u", "-m", "saved work"});
  const std::string stash = trim(repo.git({"rev-parse", "stash@{0}"}));
  const std::string stash_index = trim(repo.git({"rev-parse", "stash@{0}^2"}));
  const std::string stash_untracked = trim(repo.git({"rev-parse", "stash@{0}^3"}));
  // After the stash, a.txt is modified and other.txt is untracked, which gives the "(2)" expected
  // in the subject.
  repo.write("a.txt", "4\n");
  repo.write("other.txt", "x\n");

  Loaded loaded;
  ASSERT_NO_FATAL_FAILURE(read_facts(repo, loaded));
  RepoState state(loaded.facts, {}, 1);
  load(state, loaded, repo);

  const auto rows = state.rows(0, 100);
  ASSERT_GE(rows.size(), 6u);
  EXPECT_EQ(rows[0].kind, RowKind::uncommitted);
  // Two means one modified file plus one untracked file.
  EXPECT_EQ(rows[0].subject, "Uncommitted changes (2)");
  EXPECT_EQ(rows[0].parents, std::vector<std::string>{merge});

  const GraphRow* s = row_of(rows, stash);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->kind, RowKind::stash);
  EXPECT_EQ(s->parents, std::vector<std::string>{merge});
  EXPECT_FALSE(s->is_merge);
  ASSERT_EQ(s->labels.size(), 1u);
  EXPECT_EQ(s->labels[0].name, "stash@{0}");
  EXPECT_EQ(state.find_row(stash_index), std::nullopt);
  EXPECT_EQ(state.find_row(stash_untracked), std::nullopt);

  const GraphRow* m = row_of(rows, merge);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->is_merge);
  EXPECT_TRUE(m->is_head);
  ASSERT_FALSE(m->labels.empty());
  EXPECT_EQ(m->labels[0].name, "main");
  EXPECT_TRUE(m->labels[0].current);
  EXPECT_TRUE(m->labels[0].worktree_path.has_value());

  const GraphRow* t = row_of(rows, topic);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->detached_worktrees.size(), 1u);
  EXPECT_EQ(t->labels.at(0).name, "topic");
  EXPECT_EQ(row_of(rows, base)->labels.at(0).name, "v1");
  // Search ignores case and returns row indices, so it must equal topic's row number.
  EXPECT_EQ(state.search("TOPIC WORK"), std::vector<std::uint32_t>{state.find_row(topic).value()});

  // The message search arguments run as they are and find the merge by its body.
  auto args = state.body_search_args("NEEDLE");
  ASSERT_TRUE(args.has_value());
  // The arguments begin with "log", so they can be handed to git as they are.
  const std::string out = repo.git(*args);
  EXPECT_EQ(trim(out), merge);
}

TEST(RepoStateWithGit, BranchFilterShowsOnlyThatHistoryAndItsStashes) {
  testing::prepare_git_environment();
  TempRepo repo;
  const std::string base = repo.commit("a.txt", "1\n", "base");
  repo.git({"checkout", "-q", "-b", "topic"});
  const std::string topic = repo.commit("t.txt", "t\n", "topic work");
  repo.write("t.txt", "changed\n");
  // The stash is made while on topic, so its base is in topic's history and survives the filter.
  repo.git({"stash", "push", "-q"});
  const std::string stash = trim(repo.git({"rev-parse", "stash@{0}"}));
  repo.git({"checkout", "-q", "main"});
  const std::string main = repo.commit("a.txt", "2\n", "main work");

  Loaded loaded;
  ASSERT_NO_FATAL_FAILURE(read_facts(repo, loaded));
  ViewOptions filter;
  // "gone" names no ref, so the view keeps only "topic".
  filter.branches = std::vector<std::string>{"topic", "gone"};
  RepoState state(loaded.facts, filter, 1);
  EXPECT_EQ(state.view().branches, std::vector<std::string>{"topic"});
  load(state, loaded, repo);
  const auto rows = state.rows(0, 100);
  std::vector<std::string> hashes;
  for (const auto& r : rows) hashes.push_back(r.hash);
  // The stash row stands above topic's tip; main's own commit is filtered out.
  EXPECT_EQ(hashes, (std::vector<std::string>{stash, topic, base}));
  EXPECT_EQ(state.find_row(main), std::nullopt);
}

}  // namespace
}  // namespace vyn::repo

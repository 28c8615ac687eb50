// Repositories whose git folder lives apart from their files: a submodule opened by its own
// folder, and a repository made with a separate git folder. git lists that git folder as the
// main worktree; the repository still works where its files are, and follows changes there.
#include <gtest/gtest.h>

#include <functional>

#include "core/dto/op_request.h"
#include "core/ops/op_task.h"
#include "core/ops/prepare.h"
#include "core/repo/paths.h"
#include "tests/repo/manager_fixture.h"

namespace vyn::repo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempRepo;

// A submodule inside a superproject, its git folder in the superproject's .git/modules.
struct Submodule {
  TempRepo upstream;
  TempRepo super;
  fs::path folder() const { return fs::canonical(super.path() / "sm"); }
  Submodule() {
    upstream.commit("u.txt", "u\n");
    super.commit("s.txt", "s\n");
    super.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q",
               upstream.path().string(), "sm"});
    super.git({"commit", "-q", "-m", "add sm"});
  }
};

// A repository whose git folder sits beside its files, named by a ".git" file.
struct SeparateGitDir {
  TempDir place;
  fs::path folder() const { return fs::canonical(place / "work"); }
  SeparateGitDir() {
    testing::run_process({"git", "init", "-q", "-b", "main", "--separate-git-dir",
                          (place / "sep.git").string(), (place / "work").string()});
    TempRepo(place / "work").commit("a.txt", "a\n");
  }
};

const git::worktrees::WorktreeEntry* active_entry(const Snapshot& s) {
  for (const auto& entry : s.worktrees) {
    if (entry.active) return &entry;
  }
  return nullptr;
}

bool watches_tree(Repo& r) {
  return r.tree_watcher.with([](watcher::TreeWatcher* w) { return w != nullptr; });
}

// The repository opened by its working folder: what a user sees and does there.
void works_where_the_files_are(ManagerFixture& f, const fs::path& work) {
  const TempRepo repo(work);
  const auto r = f.open_settled(work);
  ASSERT_TRUE(r);
  const Snapshot opened = r->locked_snapshot();
  EXPECT_EQ(opened.root_path, work.string());
  EXPECT_EQ(opened.name, work.filename().string());
  EXPECT_EQ(opened.active_worktree, work.string());
  const auto* active = active_entry(opened);
  ASSERT_NE(active, nullptr) << "the working folder is the active worktree entry";
  EXPECT_EQ(active->path, work.string());
  EXPECT_TRUE(active->is_main);
  EXPECT_FALSE(active->bare);
  EXPECT_EQ(opened.worktrees.size(), 1u);

  // Changes made from outside arrive by themselves.
  ASSERT_TRUE(eventually([&] { return watches_tree(*r); }));
  repo.git({"commit", "-q", "--allow-empty", "-m", "from outside"});
  const std::string hash = repo.head();
  EXPECT_TRUE(eventually([&] { return r->locked_snapshot().head.hash == hash; }))
      << "the commit made from outside never showed";
  repo.write("new.txt", "n\n");
  EXPECT_TRUE(eventually([&] { return r->locked_snapshot().status.untracked == 1; }))
      << "the untracked file never showed";
  f.settle();

  // A refresh keeps the working folder active and says nothing is gone.
  ASSERT_TRUE(f.refresh_settled(r));
  EXPECT_EQ(r->worktree(), work.string());
  EXPECT_EQ(r->locked_snapshot().active_worktree, work.string());
  EXPECT_EQ(r->locked_snapshot().status.untracked, 1u);
  EXPECT_TRUE(f.sink->named("repo-error").empty())
      << f.sink->named("repo-error").front().payload.dump();

  // An operation runs there.
  nlohmann::json value = {{"op", "create_branch"},
                          {"name", "made"},
                          {"at", hash},
                          {"checkout", false},
                          {"expectWorktree", work.string()}};
  auto request = dto::OpRequest::deserialize(value);
  ASSERT_TRUE(request) << request.error();
  auto prepared = ops::prepare(*request);
  ASSERT_TRUE(prepared);
  auto outcome = ops::run_op_task(ops::OpTaskInput{f.manager, r, std::move(*request), {},
                                                   std::move(*prepared),
                                                   ops::OrderTicket(r->client_orders.of("t"), 1)});
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->status, dto::OpStatus::done) << outcome->message;
  EXPECT_EQ(testing::trim(repo.git({"rev-parse", "made"})), hash);
  f.settle();
  const Snapshot after = r->locked_snapshot();
  EXPECT_EQ(after.active_worktree, work.string());
  EXPECT_NE(std::find(after.branches.begin(), after.branches.end(), "made"),
            after.branches.end());
  EXPECT_TRUE(f.sink->named("repo-error").empty());
}

TEST_F(ManagerFixture, ASubmoduleOpenedByItsFolderWorksInThatFolder) {
  Submodule s;
  works_where_the_files_are(*this, s.folder());
}

TEST_F(ManagerFixture, ASeparateGitFolderRepositoryWorksInItsWorkingFolder) {
  SeparateGitDir s;
  works_where_the_files_are(*this, s.folder());
}

TEST_F(ManagerFixture, ASuperprojectAndItsSubmoduleAreTwoRepositories) {
  Submodule s;
  const auto super = open_settled(s.super.path());
  const auto sub = open_settled(s.folder());
  ASSERT_TRUE(super && sub);
  EXPECT_NE(super->id, sub->id);
  const fs::path super_root = fs::canonical(s.super.path());
  EXPECT_EQ(super->locked_snapshot().root_path, super_root.string());
  EXPECT_EQ(super->worktree(), super_root.string());
  EXPECT_EQ(sub->locked_snapshot().root_path, s.folder().string());
  EXPECT_EQ(sub->worktree(), s.folder().string());
  ASSERT_TRUE(refresh_settled(super));
  ASSERT_TRUE(refresh_settled(sub));
  EXPECT_EQ(super->worktree(), super_root.string());
  EXPECT_EQ(sub->worktree(), s.folder().string());
  EXPECT_TRUE(sink->named("repo-error").empty());
}

// A linked worktree of a submodule: its main worktree is still the submodule's folder, which
// takes over when the linked one goes.
TEST_F(ManagerFixture, ASubmodulesLinkedWorktreeFallsBackToTheSubmodulesFolder) {
  Submodule s;
  TempDir place;
  const fs::path linked = place / "linked";
  TempRepo(s.folder()).git({"worktree", "add", "-q", "-b", "side", linked.string()});
  const auto r = open_settled(linked);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->locked_snapshot().root_path, s.folder().string());
  EXPECT_EQ(r->worktree(), fs::canonical(linked).string());

  const std::string gone = fs::canonical(linked).string();
  fs::remove_all(linked);
  auto refreshed = refresh(manager, r, true);
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  settle();
  EXPECT_EQ(r->worktree(), s.folder().string());
  const auto errors = sink->named("repo-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload["error"]["message"],
            "The active worktree " + gone + " is gone, so vyn works in the main worktree " +
                s.folder().string() + " now.");
}

}  // namespace
}  // namespace vyn::repo

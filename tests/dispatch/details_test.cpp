// commit_details, worktree_files and worktree_default_path on real repositories.
#include <unistd.h>

#include "core/repo/paths.h"
#include "tests/dispatch/dispatch_fixture.h"

namespace vyn::dispatch {
namespace {

namespace fs = std::filesystem;

struct DetailsTest : DispatchFixture {};

// commit_details must reject these hashes before starting any git process, so the log's entry
// count taken beforehand must be the same afterwards.
TEST_F(DetailsTest, CommitDetailsRefusesANonHashWithoutRunningGit) {
  testing::TempRepo repo;
  const std::string head = repo.commit("a.txt", "1\n");
  const std::uint32_t id = open(repo.path());
  // The reads the open started (the working-tree watch's ignore listing among them) end first.
  ASSERT_TRUE(core->wait_idle(30s));
  // This count is taken only after wait_idle, so reads left over from the open cannot add entries
  // later and make the final comparison fail.
  const std::size_t runs = log->query({}).size();
  // Each case pairs a hash with how the error quotes it: 39 characters, 41 characters, 40
  // characters ending in the non-hex 'g', and a string whose newline and quotes come back escaped
  // inside the quotes.
  const struct {
    std::string hash;
    std::string shown;
  } cases[] = {
      {head.substr(0, 39), "\"" + head.substr(0, 39) + "\""},
      {head + "0", "\"" + head + "0\""},
      {std::string(39, 'a') + "g", "\"" + std::string(39, 'a') + "g\""},
      {"HEAD\n\"x\"", R"("HEAD\n\"x\"")"},
  };
  for (const auto& c : cases) {
    expect_error(err("commit_details", {{"repoId", id}, {"hash", c.hash}}),
                 ErrorCode::bad_request, "not a commit hash: " + c.shown);
  }
  EXPECT_EQ(log->query({}).size(), runs);
}

// b.txt is staged before the commit of a.txt, so the root commit holds both files.
TEST_F(DetailsTest, RootCommitListsItsFiles) {
  testing::TempRepo repo;
  repo.write("b.txt", "one\ntwo\n");
  repo.git({"add", "b.txt"});
  const std::string root = repo.commit("a.txt", "1\n", "First\n\nWith a body.");
  const std::uint32_t id = open(repo.path());
  // The hash is sent in uppercase; the reply must still give the lowercase hash, so the lookup
  // does not depend on case.
  std::string upper = root;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const json details = ok("commit_details", {{"repoId", id}, {"hash", upper}});
  EXPECT_EQ(details["hash"], root);
  EXPECT_EQ(details["parents"], json::array());
  EXPECT_EQ(details["message"], "First\n\nWith a body.");
  EXPECT_EQ(details["shallowBoundary"], false);
  // Files come in path order; b.txt adds two lines, one for each line written.
  ASSERT_EQ(details["files"].size(), 2u);
  EXPECT_EQ(details["files"][0],
            json({{"additions", 1}, {"deletions", 0}, {"oldPath", nullptr}, {"path", "a.txt"},
                  {"status", "A"}}));
  EXPECT_EQ(details["files"][1]["path"], "b.txt");
  EXPECT_EQ(details["files"][1]["additions"], 2);
}

// The linked worktree lives outside the repository folder, on its own branch, with one tracked
// file changed and one new file.
TEST_F(DetailsTest, WorktreeFilesOfALinkedWorktree) {
  testing::TempRepo repo;
  repo.commit("a.txt", "1\n");
  testing::TempDir outside;
  const fs::path linked = outside / "linked";
  repo.git({"worktree", "add", "-q", "-b", "side", linked.string()});
  testing::write_file(linked / "a.txt", "changed\n");
  testing::write_file(linked / "new.txt", "new\n");
  const std::uint32_t id = open(repo.path());

  // The trailing "/." must still resolve to the linked worktree. a.txt shows as a change that is
  // unstaged but not staged, and new.txt as untracked ("?").
  const json files = ok("worktree_files", {{"repoId", id}, {"path", (linked / ".").string()}});
  EXPECT_EQ(files["truncated"], false);
  ASSERT_EQ(files["files"].size(), 2u);
  EXPECT_EQ(files["files"][0],
            json({{"origPath", nullptr}, {"path", "a.txt"}, {"staged", false}, {"status", "M"},
                  {"unstaged", true}}));
  EXPECT_EQ(files["files"][1]["path"], "new.txt");
  EXPECT_EQ(files["files"][1]["status"], "?");

  // The main worktree has nothing to commit; a folder that is no worktree is refused.
  EXPECT_EQ(ok("worktree_files", {{"repoId", id}, {"path", repo.path().string()}})["files"],
            json::array());
  expect_error(err("worktree_files", {{"repoId", id}, {"path", outside.path().string()}}),
               ErrorCode::bad_request,
               outside.path().string() + " is not a worktree of this repository.");
  // With its folder removed, the same worktree gives path_missing instead of bad_request.
  fs::remove_all(linked);
  expect_error(err("worktree_files", {{"repoId", id}, {"path", linked.string()}}),
               ErrorCode::path_missing, "The worktree " + linked.string() + " is gone (its folder is missing).");
}

// The repository sits at top/app, so default proposals land in the sibling folder
// top/app.worktrees and the tests can create or fill candidate folders under top.
struct DefaultPathTest : DetailsTest {
  testing::TempDir top;
  fs::path app = top / "app";
  std::unique_ptr<testing::TempRepo> repo;
  std::uint32_t id = 0;

  void SetUp() override {
    DetailsTest::SetUp();
    fs::create_directories(app);
    // The repository is created with git init and branch main before TempRepo takes it over, so it
    // lives at app under top.
    testing::run_process({"git", "init", "-q", "-b", "main", app.string()});
    repo = std::make_unique<testing::TempRepo>(app);
    repo->commit("a.txt", "1\n");
    id = open(app);
  }

  json proposal(const std::string& branch) {
    return ok("worktree_default_path", {{"repoId", id}, {"branch", branch}});
  }
  void set_pattern(const std::string& pattern) {
    ok("update_settings", {{"patch", {{"worktreePattern", pattern}}}});
  }
  std::string real_top() const { return repo::path_string(repo::canonical(top.path())); }
};

TEST_F(DefaultPathTest, ProposalAndItsSuffixes) {
  // The slash in "feature/login" becomes "-", giving feature-login as the folder name.
  const std::string base = top.path().string() + "/app.worktrees/feature-login";
  EXPECT_EQ(proposal("feature/login"), json({{"exists", false}, {"path", base}}));

  // An empty folder is taken as it is; one holding a file moves on to "-2".
  fs::create_directories(base);
  EXPECT_EQ(proposal("feature/login"), json({{"exists", true}, {"path", base}}));
  testing::write_file(fs::path(base) / "f", "x");
  EXPECT_EQ(proposal("feature/login"), json({{"exists", false}, {"path", base + "-2"}}));

  // A link, even to an empty folder, counts as taken; so does a worktree's own folder.
  fs::create_directories(top / "empty");
  // -2 becomes a link and -3 a registered worktree, so both are skipped and the first free
  // candidate is -4.
  ASSERT_EQ(::symlink((top / "empty").c_str(), (base + "-2").c_str()), 0);
  repo->git({"worktree", "add", "-q", "-b", "x", base + "-3"});
  EXPECT_EQ(proposal("feature/login"), json({{"exists", false}, {"path", base + "-4"}}));
}

TEST_F(DefaultPathTest, FolderInsideTheRepositoryFallsBackToTheDefault) {
  // The store refuses patterns that read as inside; these only resolve there.
  set_pattern("../app/sub/{branch}");
  EXPECT_EQ(proposal("topic")["path"], top.path().string() + "/app.worktrees/topic");
  set_pattern("../app/{branch}");
  EXPECT_EQ(proposal("topic")["path"], top.path().string() + "/app.worktrees/topic");
  // {repo} becomes "app" and "a/b" becomes "a-b". A branch made only of dots gives "worktree" in
  // its place.
  set_pattern("../{repo}-{branch}");
  EXPECT_EQ(proposal("a/b")["path"], top.path().string() + "/app-a-b");
  EXPECT_EQ(proposal("...")["path"], top.path().string() + "/app-worktree");
}

TEST_F(DefaultPathTest, AllCandidatesTakenIsRefused) {
  const std::string base = top.path().string() + "/app.worktrees/t";
  fs::create_directories(base);
  testing::write_file(fs::path(base) / "f", "x");
  // The base folder holds a file, and -2 through -1000 are all plain files, so every candidate up
  // to -1000 counts as taken.
  for (int n = 2; n <= 1000; ++n) testing::write_file(base + "-" + std::to_string(n), "x");
  expect_error(err("worktree_default_path", {{"repoId", id}, {"branch", "t"}}),
               ErrorCode::bad_request,
               "No free folder was found for a worktree at " + base + " (tried up to -1000).");
  testing::write_file(base + "-1001", "x");  // never looked at
}

}  // namespace
}  // namespace vyn::dispatch

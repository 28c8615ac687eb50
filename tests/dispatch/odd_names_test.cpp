// Folders and files whose names are not UTF-8, driven as the page drives them: the page sees
// and sends back only the shown text (U+FFFD for every invalid sequence), and the core still
// reaches the right folder and file by their bytes.
#include <gtest/gtest.h>

#include "core/repo/paths.h"
#include "core/utf8.h"
#include "tests/dispatch/dispatch_fixture.h"
#include "tests/repo/manager_fixture.h"

namespace vyn::dispatch {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempRepo;

// What the page receives: the value as the wire carries it, then read back.
json wire(const json& value) {
  return json::parse(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::string shown(const fs::path& path) { return utf8::lossy(path.native()); }

TempRepo init_at(const fs::path& path) {
  fs::create_directories(path);
  TempRepo repo(path);
  repo.git({"init", "-q", "-b", "main"});
  repo.commit("f.txt", "1\n");
  return repo;
}

struct OddNames : DispatchFixture {
  TempDir holder;
  const fs::path place = repo::canonical(holder.path());
};

TEST_F(OddNames, TheLaunchFolderAndASecondLaunchsFolderOpen) {
  const fs::path launched = place / "caf\xe9";
  const fs::path later = place / "d\xe8j\xe0-vu";
  init_at(launched);
  init_at(later);
  core = Core::assemble(config.path(), launched, sink, log, git::GitRunner(log));
  core->open_startup_repos();

  const json state = wire(ok("get_app_state", json::object()));
  ASSERT_EQ(state["launchPath"], shown(launched));
  const json first = wire(ok("open_repo", {{"path", state["launchPath"]}, {"restore", false}}));
  EXPECT_EQ(first["rootPath"], shown(launched));
  EXPECT_EQ(first["name"], "caf\xef\xbf\xbd");
  EXPECT_EQ(first["head"]["branch"], "main");

  core->open_later({later.native()});
  const json opened = wire(ok("take_opened_paths", json::object()));
  ASSERT_EQ(opened, json::array({shown(later)}));
  const json second = wire(ok("open_repo", {{"path", opened[0]}, {"restore", false}}));
  EXPECT_EQ(second["rootPath"], shown(later));
  EXPECT_NE(second["repoId"], first["repoId"]);
  ASSERT_TRUE(core->wait_idle(30s));
  const json again = wire(ok("open_repo", {{"path", opened[0]}, {"restore", false}}));
  EXPECT_EQ(again["repoId"], second["repoId"]) << "the background open's repository is adopted";
}

TEST_F(OddNames, SwitchToALinkedWorktreeAndContinueAMergeThere) {
  TempRepo main_repo;
  const std::string file = "\xff-bad.txt";
  main_repo.commit(file, "base\n");
  main_repo.git({"branch", "side"});
  const fs::path linked = place / "wt-\xfe";
  main_repo.git({"worktree", "add", "-q", "-b", "work", linked.native(), "main"});
  TempRepo in_linked(linked);
  in_linked.git({"checkout", "-q", "side"});
  in_linked.commit(file, "side\n");
  in_linked.git({"checkout", "-q", "work"});
  in_linked.commit(file, "work\n");

  const std::uint32_t id = open(main_repo.path());
  const json switched =
      wire(ok("set_active_worktree", {{"repoId", id}, {"path", shown(linked)}}));
  EXPECT_EQ(switched["activeWorktree"], shown(linked));
  EXPECT_EQ(switched["head"]["branch"], "work");
  wire(ok("refresh", {{"repoId", id}}));
  ASSERT_TRUE(core->wait_idle(30s));
  EXPECT_EQ(wire(ok("get_snapshot", {{"repoId", id}}))["activeWorktree"], shown(linked))
      << "the worktree is not taken for gone";
  for (const auto& event : sink->events()) {
    const std::string text = wire(event.payload).dump();
    EXPECT_EQ(text.find("is gone"), std::string::npos) << text;
  }

  EXPECT_NE(in_linked.git_result({"merge", "side"}).code, 0) << "the merge stops";
  const auto banner_state = [&] {
    (void)call("refresh", {{"repoId", id}});
    const json snapshot = wire(ok("get_snapshot", {{"repoId", id}}));
    if (!snapshot["inProgress"].is_object()) return std::string();
    const json& files = snapshot["inProgress"]["files"];
    if (!files.is_array() || files.size() != 1) return std::string();
    EXPECT_EQ(files[0]["path"], "\xef\xbf\xbd-bad.txt");
    return files[0]["state"].get<std::string>();
  };
  EXPECT_TRUE(repo::eventually([&] { return banner_state() == "markers"; }, 20s))
      << "the conflicted file is judged";
  testing::write_file(linked / file, "merged\n");
  EXPECT_TRUE(repo::eventually([&] { return banner_state() == "resolved"; }, 20s));

  const std::string head = testing::trim(in_linked.git({"rev-parse", "HEAD"}));
  const json reply = wire(ok(
      "run_op", {{"repoId", id},
                 {"request", {{"op", "continue"}, {"evenWithMarkers", false},
                              {"expectHead", {{"branch", "work"}, {"hash", head}}},
                              {"expectWorktree", shown(linked)}}},
                 {"confirmed", json::array()}, {"clientId", "page"}, {"clientSeq", 1}}));
  EXPECT_EQ(reply["status"], "done") << reply.dump();
  EXPECT_EQ(testing::trim(in_linked.git({"ls-files", "--unmerged"})), "");
  EXPECT_EQ(testing::trim(in_linked.git({"log", "-1", "--format=%P"})).size(), 81u)
      << "the merge commit has two parents";
  EXPECT_EQ(testing::read_file(linked / file), "merged\n");
}

// Staging by the shown name matches no file; each way into the continue must stage by the bytes:
// after the conflict check, and when the user continues in spite of what the check says.
TEST_F(OddNames, ContinueStagesAConflictedFileByItsBytes) {
  for (const bool even_with_markers : {false, true}) {
    SCOPED_TRACE(even_with_markers ? "continue anyway" : "continue");
    TempRepo repo;
    const std::string file = "\xff-bad.txt";
    testing::merge_with_conflicts(repo, {file});
    testing::write_file(repo.path() / file, "merged\n");

    const std::uint32_t id = open(repo.path());
    const std::string head = testing::trim(repo.git({"rev-parse", "HEAD"}));
    const json reply = wire(ok(
        "run_op", {{"repoId", id},
                   {"request", {{"op", "continue"}, {"evenWithMarkers", even_with_markers},
                                {"expectHead", {{"branch", "main"}, {"hash", head}}},
                                {"expectWorktree", shown(repo::canonical(repo.path()))}}},
                   {"confirmed", json::array()}, {"clientId", "page"}, {"clientSeq", 1}}));
    EXPECT_EQ(reply["status"], "done") << reply.dump();
    EXPECT_EQ(testing::trim(repo.git({"ls-files", "--unmerged"})), "");
    EXPECT_EQ(testing::trim(repo.git({"log", "-1", "--format=%P"})).size(), 81u);
    ASSERT_TRUE(core->wait_idle(30s));
    ok("close_repo", {{"repoId", id}});
  }
}

}  // namespace
}  // namespace vyn::dispatch

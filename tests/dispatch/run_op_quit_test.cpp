// Quitting while git talks to a silent remote: every git of the core and everything it started
// ends within about a second, and nothing is left running under init. A quit is for good (no
// git of that core starts afterwards) and the core's own: another core keeps its runs.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/repo/paths.h"
#include "core/startup/core_slot.h"
#include "tests/dispatch/dispatch_fixture.h"
#include "tests/support/processes.h"
#include "tests/support/waiting.h"

namespace vyn::dispatch {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The process group of `pid`, or -1 once it is gone.
pid_t group_of(pid_t pid) {
  const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos) return -1;
  int ppid = 0, pgrp = -1;
  char state = 0;
  if (std::sscanf(stat.c_str() + paren + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) return -1;
  return pgrp;
}

// Whether a live process of group `group` is left.
bool group_alive(pid_t group) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (group_of(pid) == group && testing::alive(pid)) return true;
  }
  return false;
}

struct Quit : DispatchFixture {
  // A clone of a remote whose upload-pack never answers and ignores SIGTERM.
  fs::path silent_remote_clone(const std::string& name) {
    auto remote = std::make_unique<testing::TempRepo>();
    remote->commit("a", "1\n");
    auto clone = std::make_unique<testing::TempRepo>();
    clone->git({"fetch", "-q", remote->path().string(), "main"});
    clone->git({"reset", "-q", "--hard", "FETCH_HEAD"});
    clone->git({"remote", "add", "origin", remote->path().string()});
    clone->git({"fetch", "-q", "origin"});
    clone->git({"branch", "-q", "--set-upstream-to=origin/main"});
    const fs::path script = scripts.path() / (name + "-upload-pack");
    testing::write_file(script, "#!/bin/sh\necho $$ > '" + pid_file(name).string() +
                                    "'\ntrap '' TERM\nexec sleep 60\n");
    ::chmod(script.c_str(), 0755);
    clone->git({"config", "remote.origin.uploadpack", script.string()});
    const fs::path path = clone->path();
    repos.push_back(std::move(remote));
    repos.push_back(std::move(clone));
    return path;
  }
  fs::path pid_file(const std::string& name) const { return scripts.path() / (name + ".pid"); }

  testing::TempDir scripts;
  std::vector<std::unique_ptr<testing::TempRepo>> repos;
};

TEST_F(Quit, EndsEveryGitOfAFetchAndAnOperationOnSilentRemotes) {
  // Only the fetch asked for talks to the remote, not one the schedule starts at the open.
  (*core->repos())->set_fetch_interval(0);
  // One repository fetches; the other pulls, as an operation.
  const auto fetching = open(silent_remote_clone("fetch"));
  const fs::path pull_path = silent_remote_clone("pull");
  const auto pulling = open(pull_path);
  const json pull = {
      {"op", "pull"},
      {"branch", "main"},
      {"mode", "default"},
      {"expectHead", {{"branch", "main"}, {"hash", repos.back()->head()}}},
      {"expectWorktree", repo::path_string(repo::canonical(pull_path))}};
  (void)call("fetch", {{"repoId", fetching}});
  std::optional<Result<json>> pulled;
  std::jthread op([&] {
    pulled = call("run_op", {{"repoId", pulling},
                             {"request", pull},
                             {"confirmed", json::array()},
                             {"clientId", "quit"},
                             {"clientSeq", 1}});
  });
  std::vector<pid_t> groups;
  for (const char* name : {"fetch", "pull"}) {
    const pid_t waiting = testing::read_pid(pid_file(name));
    if (waiting <= 0) core->quit();  // so that the operation's thread ends
    ASSERT_GT(waiting, 0) << "the " << name << " never reached the remote";
    groups.push_back(group_of(waiting));
  }

  const auto asked = Clock::now();
  core->quit();
  const auto took = Clock::now() - asked;
  for (pid_t group : groups) {
    EXPECT_FALSE(group_alive(group)) << "a process of git's group " << group
                                     << " outlived the quit";
    if (group_alive(group)) ::killpg(group, SIGKILL);
  }
  // One grace, a moment for the last SIGKILL, and room for a busy machine.
  EXPECT_LT(took, 3s);
  op.join();
  ASSERT_TRUE(pulled.has_value());

}

// The shells quit through the slot that made their core: the git the core runs (here a fetch on
// a silent remote) belongs to the slot's set and ends with that quit.
TEST_F(Quit, ThroughTheCoreSlotEndsTheGitOfTheCoreItMade) {
  testing::TempDir slot_config;
  startup::CoreSlot slot(
      sink, startup::CreationInputs{std::nullopt, nullptr,
                                    [&]() -> Result<fs::path> { return slot_config.path(); }});
  auto made = slot.get_core();
  ASSERT_TRUE(made) << made.error().message;
  auto manager = (*made)->repos();
  ASSERT_TRUE(manager) << manager.error().message;
  (*manager)->set_fetch_interval(0);  // only the fetch asked for talks to the remote
  auto opened = startup::invoke_core(slot, "open_repo",
                                     {{"path", silent_remote_clone("slot").string()}});
  ASSERT_TRUE(opened) << opened.error().message;
  ASSERT_TRUE(startup::invoke_core(slot, "fetch", {{"repoId", opened->value("repoId", 0u)}}));
  const pid_t waiting = testing::read_pid(pid_file("slot"));
  if (waiting <= 0) (*made)->quit();
  ASSERT_GT(waiting, 0) << "the fetch never reached the remote";
  const pid_t group = group_of(waiting);

  slot.quit();
  EXPECT_TRUE(testing::poll_until([&] { return !group_alive(group); }, 20s))
      << "the fetch's git outlived the slot's quit";
  // Whatever the slot's quit missed ends here, so that the core can go idle.
  (*made)->quit();
  if (group_alive(group)) ::killpg(group, SIGKILL);
  EXPECT_TRUE((*made)->wait_idle(30s));
}

// The quit is the core's own: a second core in the same process keeps running git, and the quit
// core starts none.
TEST_F(Quit, LeavesAnotherCoresGitRunning) {
  testing::TempDir other_config;
  auto other = Core::assemble(other_config.path(), std::nullopt, sink, log, git::GitRunner(log));
  testing::TempRepo repo;
  repo.commit("a", "1\n");
  core->quit();
  auto manager = other->repos();
  ASSERT_TRUE(manager);
  auto head = (*manager)->runner().run(repo.path(), {"rev-parse", "HEAD"}, false);
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->code, 0);
  EXPECT_EQ(testing::trim(head->out), repo.head());
  auto refused = (*core->repos())->runner().run(repo.path(), {"rev-parse", "HEAD"}, false);
  ASSERT_FALSE(refused) << "a git of the quit core started";
  EXPECT_TRUE(other->wait_idle(30s));
}

}  // namespace
}  // namespace vyn::dispatch

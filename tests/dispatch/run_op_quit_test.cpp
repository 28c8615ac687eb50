// Quitting while git talks to a silent remote: every git of the process and everything it
// started ends within about a second, and nothing is left running under init. A quit is for
// good (no git starts afterwards), so each case runs in a process of its own.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "core/repo/paths.h"
#include "tests/dispatch/dispatch_fixture.h"
#include "tests/support/processes.h"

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

// Runs in the death test's own process; the exit code says what went wrong.
void quit_while_git_waits_on_silent_remotes(Quit& t) {
  // Only the fetch asked for talks to the remote, not one the schedule starts at the open.
  (*t.core->repos())->set_fetch_interval(0);
  // One repository fetches; the other pulls, as an operation.
  const auto fetching = t.open(t.silent_remote_clone("fetch"));
  const fs::path pull_path = t.silent_remote_clone("pull");
  const auto pulling = t.open(pull_path);
  const json pull = {
      {"op", "pull"},
      {"branch", "main"},
      {"mode", "default"},
      {"expectHead", {{"branch", "main"}, {"hash", t.repos.back()->head()}}},
      {"expectWorktree", repo::path_string(repo::canonical(pull_path))}};
  (void)t.call("fetch", {{"repoId", fetching}});
  std::jthread op([&] {
    (void)t.call("run_op", {{"repoId", pulling},
                            {"request", pull},
                            {"confirmed", json::array()},
                            {"clientId", "quit"},
                            {"clientSeq", 1}});
  });
  std::vector<pid_t> groups;
  for (const char* name : {"fetch", "pull"}) {
    const pid_t waiting = testing::read_pid(t.pid_file(name));
    if (waiting <= 0) {
      std::fprintf(stderr, "the %s never reached the remote\n", name);
      std::_Exit(2);
    }
    groups.push_back(group_of(waiting));
  }

  // The temporary folders go before the process ends without its destructors.
  const auto leave = [&t](int code) {
    t.repos.clear();
    fs::remove_all(t.scripts.path());
    std::_Exit(code);
  };
  const auto asked = Clock::now();
  Core::shutdown();
  const auto took = Clock::now() - asked;
  for (pid_t group : groups) {
    if (group_alive(group)) {
      std::fprintf(stderr, "a process of git's group %d outlived the quit\n", group);
      for (pid_t g : groups) ::killpg(g, SIGKILL);
      leave(3);
    }
  }
  // One grace, a moment for the last SIGKILL, and room for a busy machine.
  if (took > 3s) {
    std::fprintf(stderr, "the quit took %lld ms\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    leave(4);
  }
  std::fprintf(stderr, "quit in time\n");
  leave(0);
}

TEST_F(Quit, EndsEveryGitOfAFetchAndAnOperationOnSilentRemotes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quit_while_git_waits_on_silent_remotes(*this), ::testing::ExitedWithCode(0),
              "quit in time");
}

}  // namespace
}  // namespace vyn::dispatch

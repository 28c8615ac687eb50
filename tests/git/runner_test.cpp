#include "core/git/runner.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/git/in_progress.h"
#include "tests/support/descriptors.h"
#include "tests/support/fake_git.h"
#include "tests/support/freezer.h"
#include "tests/support/processes.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_repo.h"
#include "tests/support/waiting.h"

namespace vyn::git {
namespace {

using namespace std::chrono_literals;
using testing::FakeGit;
using testing::alive;
using testing::read_pid;
using testing::TempDir;
using testing::TempRepo;
using Clock = std::chrono::steady_clock;

struct RunnerFixture : ::testing::Test {
  std::shared_ptr<CommandLog> log = CommandLog::create();
  GitRunner runner{log};
  TempDir cwd;

  std::vector<CommandRecord> records() const { return log->query({}); }
};

TEST_F(RunnerFixture, ChildGetsFixedOptionsEnvironmentSessionAndNullStdin) {
  FakeGit fake(R"sh(for a in "$@"; do printf 'arg=%s\n' "$a"; done
env | sort | sed 's/^/env:/'
printf 'stdin=%s\n' "$(cat)"
printf 'sid=%s pid=%s\n' "$(awk '{print $6}' /proc/$$/stat)" "$$")sh");
  testing::ScopedEnv env;
  env.set("GIT_DIR", "/elsewhere");
  env.set("GIT_WORK_TREE", "/elsewhere");
  env.set("GIT_INDEX_FILE", "/elsewhere/index");
  env.set("GIT_COMMON_DIR", "/elsewhere");
  env.set("GIT_OBJECT_DIRECTORY", "/elsewhere");
  env.set("LC_ALL", "fr_FR.UTF-8");
  env.set("VYN_INHERITED", "kept");

  auto out = runner.with_login_path(fake.path_value()).run(cwd.path(), {"status", "--x y"}, false);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  const std::string text = out->text();
  EXPECT_NE(text.find("arg=-c\narg=core.quotePath=false\narg=-c\narg=color.ui=false\n"
                      "arg=-c\narg=log.showSignature=false\narg=-c\narg=core.fsmonitor=false\n"
                      "arg=status\narg=--x y\n"),
            std::string::npos)
      << text;
  for (const char* expected :
       {"env:GIT_TERMINAL_PROMPT=0\n", "env:GIT_OPTIONAL_LOCKS=0\n", "env:GIT_EDITOR=true\n",
        "env:GIT_SEQUENCE_EDITOR=true\n", "env:GIT_MERGE_AUTOEDIT=no\n", "env:GIT_PAGER=cat\n",
        "env:LC_ALL=C\n", "env:VYN_INHERITED=kept\n", "stdin=\n"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  EXPECT_NE(text.find("env:PATH=" + fake.path_value() + "\n"), std::string::npos);
  for (const char* removed :
       {"GIT_DIR=", "GIT_WORK_TREE=", "GIT_INDEX_FILE=", "GIT_COMMON_DIR=", "GIT_OBJECT_DIRECTORY="}) {
    EXPECT_EQ(text.find(std::string("env:") + removed), std::string::npos) << removed;
  }
  const auto sid_at = text.find("sid=");
  std::string sid, pid;
  std::istringstream(text.substr(sid_at + 4)) >> sid;
  pid = text.substr(text.find("pid=") + 4);
  EXPECT_EQ(sid, testing::trim(pid)) << "git must lead a session of its own";

  const auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].args, (std::vector<std::string>{"status", "--x y"}));
  EXPECT_EQ(recs[0].kind, CommandKind::read);
  EXPECT_EQ(recs[0].out, "") << "a read keeps no standard output";
}

TEST_F(RunnerFixture, IndexFileAndInheritedPath) {
  FakeGit fake(R"sh(printf '%s|%s' "$GIT_INDEX_FILE" "$PATH")sh");
  auto with_index = runner.with_login_path(fake.path_value()).with_index_file("/tmp/private-index");
  auto out = with_index.run(cwd.path(), {}, false);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->text(), "/tmp/private-index|" + fake.path_value());

  // Without a login PATH the application's own PATH is passed on unchanged.
  std::optional<Result<GitOutput>> inherited;
  {
    testing::ScopedEnv env;
    env.set("PATH", fake.path_value());
    inherited = runner.run(cwd.path(), {}, false);
  }
  ASSERT_TRUE(*inherited);
  EXPECT_EQ((*inherited)->text(), "|" + fake.path_value());
}

TEST_F(RunnerFixture, RealGitRunsInTheFolder) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  auto out = runner.for_repo(7).run_checked(repo.path(), {"rev-parse", "HEAD"}, true);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(testing::trim(out->text()), repo.head());
  const auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].repo_id, 7u);
  EXPECT_EQ(recs[0].kind, CommandKind::write);
  EXPECT_EQ(testing::trim(recs[0].out), repo.head()) << "a write keeps its output";
  EXPECT_EQ(recs[0].cwd, repo.path().string());
}

TEST_F(RunnerFixture, StartFailuresAreLoggedWithTheirErrors) {
  TempDir empty;
  auto missing = runner.with_login_path(empty.path().string()).run(cwd.path(), {"status"}, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::git_not_found);
  EXPECT_EQ(missing.error().message, "git was not found on PATH");
  EXPECT_TRUE(missing.error().detail.has_value());

  const auto gone = cwd.path() / "deleted";
  std::filesystem::create_directory(gone);
  std::filesystem::remove(gone);
  auto no_folder = runner.run(gone, {"status"}, false);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().code, ErrorCode::path_missing);
  EXPECT_EQ(no_folder.error().message, "folder not found: " + gone.string());
  EXPECT_FALSE(no_folder.error().detail.has_value());

  const auto recs = records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].exit_code, -1);
  EXPECT_EQ(recs[0].err, "git was not found on PATH");
  EXPECT_EQ(recs[1].exit_code, -1);
  EXPECT_EQ(recs[1].err, "folder not found: " + gone.string());
}

// A checkout is anyone's content: an executable `git` at its root, or in a folder that a
// relative PATH entry names, must never be the git that runs there.
TEST_F(RunnerFixture, AGitInsideTheRepositoryIsNeverRun) {
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  const auto mark = cwd / "hostile-git-ran";
  const std::string hostile = "#!/bin/sh\ntouch '" + mark.string() + "'\necho true\n";
  for (const char* place : {"git", "bin/git"}) {
    repo.write(place, hostile);
    std::filesystem::permissions(repo / place, std::filesystem::perms::owner_all);
  }
  struct Case {
    std::optional<std::string> path;        // the application's PATH; none: unset
    std::optional<std::string> login_path;  // the runner's login PATH
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {":/usr/bin:/bin", std::nullopt},
      {".:/usr/bin:/bin", std::nullopt},
      {"bin:/usr/bin:/bin", std::nullopt},
      {"/nonexistent::/usr/bin", std::nullopt},
      {"/usr/bin:/bin", ":/usr/bin:/bin"},
      {"/usr/bin:/bin", "bin:/usr/bin:/bin"},
  };
  for (const auto& c : cases) {
    const std::string label =
        "PATH=" + c.path.value_or("(unset)") + " login=" + c.login_path.value_or("(none)");
    std::optional<Result<GitOutput>> out;
    {
      testing::ScopedEnv env;
      if (c.path) {
        env.set("PATH", *c.path);
      } else {
        env.unset("PATH");
      }
      out = runner.with_login_path(c.login_path).run(repo.path(), {"rev-parse", "HEAD"}, false);
    }
    ASSERT_TRUE(*out) << label << ": " << (*out).error().message;
    EXPECT_EQ(testing::trim((*out)->text()), repo.head()) << label;
    EXPECT_FALSE(std::filesystem::exists(mark)) << label;
    std::filesystem::remove(mark);
  }

  // A PATH set but empty names no folder at all.
  std::optional<Result<GitOutput>> none;
  {
    testing::ScopedEnv env;
    env.set("PATH", "");
    none = runner.run(repo.path(), {"status"}, false);
  }
  ASSERT_FALSE(*none);
  EXPECT_EQ(none->error().code, ErrorCode::git_not_found);
  EXPECT_FALSE(std::filesystem::exists(mark));
}

TEST_F(RunnerFixture, NulBytesAreRefusedBeforeAnythingStarts) {
  FakeGit fake("touch ran");
  auto r = runner.with_login_path(fake.path_value());
  for (const auto& run : {r.run(cwd.path(), {"tag", "-d", std::string("v1\0x", 4)}, true),
                          r.with_index_file(std::string("ix\0y", 4)).run(cwd.path(), {}, true)}) {
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().code, ErrorCode::bad_request);
  }
  EXPECT_FALSE(std::filesystem::exists(cwd / "ran"));
  EXPECT_TRUE(records().empty());
}

TEST_F(RunnerFixture, ExitCodesAndSignals) {
  FakeGit fake(R"sh(eval last=\${$#}
case "$last" in
  exit3) echo "fatal: bad thing" >&2; exit 3 ;;
  signal) kill -KILL $$ ;;
esac)sh");
  auto r = runner.with_login_path(fake.path_value());
  auto exit3 = r.run(cwd.path(), {"exit3"}, false);
  ASSERT_TRUE(exit3);
  EXPECT_EQ(exit3->code, 3);
  auto checked = r.run_checked(cwd.path(), {"exit3"}, false);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().code, ErrorCode::git_failed);
  EXPECT_EQ(checked.error().message, "fatal: bad thing");

  auto sig = r.run(cwd.path(), {"signal"}, false);
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->code, -1);
  EXPECT_EQ(sig->signal, SIGKILL);
  EXPECT_EQ(exit3->signal, 0);
  auto sig_checked = r.run_checked(cwd.path(), {"signal"}, false);
  ASSERT_FALSE(sig_checked);
  EXPECT_EQ(sig_checked.error().code, ErrorCode::git_failed);
  EXPECT_EQ(sig_checked.error().message, "git was stopped by a signal (killed)");
  EXPECT_EQ(records().back().exit_code, -1);
}

// git killed from elsewhere while something it started (a hook, ssh) holds its output pipes:
// the run ends once git has, not once that ends, and what is left of git's group is ended as at
// a stop. A killed write is noted on the operation's stop; a killed read changed nothing.
TEST_F(RunnerFixture, AGitKilledFromElsewhereEndsItsRunWithGit) {
  for (const bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "plain");
    const auto pid_file = cwd / (streamed ? "member-s.pid" : "member.pid");
    FakeGit fake("sleep 60 &\necho $! > '" + pid_file.string() + "'\nkill -KILL $$");
    auto stop = std::make_shared<Stop>();
    auto op = runner.with_login_path(fake.path_value()).for_op(5, stop);
    std::promise<Result<GitOutput>> ran;
    auto result = ran.get_future();
    std::jthread worker([&] {
      ran.set_value(streamed ? op.run_with_progress(cwd.path(), {"merge"}, true, {}, nullptr,
                                                    std::nullopt, std::chrono::hours(1))
                             : op.run(cwd.path(), {"merge"}, true));
    });
    const pid_t member = read_pid(pid_file);
    ASSERT_GT(member, 0) << "the fake git never started its member";
    // Timed from the member's start, just before git's death; the member would hold the pipes
    // for a minute.
    const bool ended = result.wait_for(30s) == std::future_status::ready;
    if (!ended) ::kill(member, SIGKILL);  // lets the run end so that the test can report
    ASSERT_TRUE(ended) << "the run waited for what git had started";
    auto out = result.get();
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->code, -1);
    EXPECT_EQ(out->signal, SIGKILL);
    EXPECT_FALSE(alive(member)) << "the rest of git's group is ended";
    EXPECT_EQ(stop->killed(), SIGKILL);
    EXPECT_EQ(records().back().exit_code, -1);
  }
}

TEST(GitFailed, MessageIsTheFirstNonBlankLine) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
    std::string message;
  };
  const Case cases[] = {
      {{"push"}, 1, "\n   \nerror: rejected\r\nmore\n", "error: rejected"},
      {{"push"}, 128, "", "git push exited with code 128"},
      {{}, -1, " \n\t\n", "git  exited with code -1"},
      {{"fetch"}, 1, "  fatal: spaced  ", "fatal: spaced"},
      // White space beyond ASCII (ideographic, no-break, em space) is white space too.
      {{"fetch"}, 1, "\u3000\r\n\u00a0fatal: wide\u2003\n", "fatal: wide"},
      {{"fetch"}, 2, "\u2028\n", "git fetch exited with code 2"},
      // A vertical tab alone is white space; a byte that is not UTF-8 is not.
      {{"fetch"}, 1, "\v\n\xff\n", "\xff"},
  };
  for (const auto& c : cases) {
    CoreError e = git_failed(c.args, c.code, c.err);
    EXPECT_EQ(e.code, ErrorCode::git_failed);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.detail, c.err) << "the detail is always the whole text";
  }
}

// Stops: SIGTERM to the group, SIGKILL a second later, "Stopped." with the right log text.
struct StopFixture : RunnerFixture {
  std::shared_ptr<Stop> stop = std::make_shared<Stop>();

  // Runs the fake git and stops it once it has made the file "started" (its setup done: a busy
  // machine may start it late). `took` counts from the stop as the stopper signals it.
  Result<GitOutput> run_and_stop(const FakeGit& fake, Clock::duration* took = nullptr) {
    auto op = runner.with_login_path(fake.path_value()).for_op(5, stop);
    std::atomic<Clock::rep> stopped_at{Clock::time_point::max().time_since_epoch().count()};
    std::jthread stopper = testing::act_when(
        [&] { return std::filesystem::exists(cwd / "started"); }, [&] { stop->signal(); },
        stopped_at);
    auto out = op.run(cwd.path(), {"push"}, true);
    if (took) *took = Clock::now() - Clock::time_point(Clock::duration(stopped_at.load()));
    return out;
  }
};

TEST_F(StopFixture, StopEndsGitAndItsGroupWithTerm) {
  FakeGit fake(R"sh(sleep 60 & echo $! > child.pid
printf 'working\n\n' >&2
touch started
wait)sh");
  Clock::duration took;
  auto out = run_and_stop(fake, &took);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "Stopped.");
  EXPECT_EQ(out.error().code, ErrorCode::io);
  EXPECT_EQ(out.error().detail, "working\n\n");
  EXPECT_LT(took, 900ms) << "git should end at SIGTERM";
  const pid_t grandchild = read_pid(cwd / "child.pid");
  EXPECT_TRUE(testing::poll_until([&] { return !alive(grandchild); }, 1000ms))
      << "the signal reaches git's whole process group";
  if (alive(grandchild)) kill(grandchild, SIGKILL);
  const auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].err, "working\nStopped.");
  EXPECT_EQ(recs[0].exit_code, -1);
  EXPECT_EQ(recs[0].op_id, 5u);
}

TEST_F(StopFixture, StandardErrorOfOnlyUnicodeWhiteSpaceGivesNoDetail) {
  FakeGit fake(R"sh(printf '\342\200\203\n\302\240' >&2; sleep 60 & touch started; wait)sh");
  auto out = run_and_stop(fake);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "Stopped.");
  EXPECT_EQ(out.error().detail, std::nullopt);
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].err, "\nStopped.") << "trailing white space is removed before the line";
}

TEST_F(StopFixture, GitIgnoringTermIsKilledASecondLater) {
  FakeGit fake(R"sh(trap '' TERM
echo started >&2
touch started
while :; do sleep 0.05; done)sh");
  Clock::duration took;
  auto out = run_and_stop(fake, &took);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "Stopped.");
  EXPECT_GE(took, 950ms);
  EXPECT_LT(took, 1900ms);
}

TEST_F(StopFixture, AGitThatCannotDieNoLongerHoldsTheRunBack) {
  testing::Freezer freezer;
  if (!freezer.holds_kill()) GTEST_SKIP() << freezer.why_not_unkillable();
  FakeGit fake("echo $$ > git.pid; echo partial >&2; exec sleep 60");
  auto op = runner.with_login_path(fake.path_value()).for_op(5, stop);
  Result<GitOutput> out = fail(ErrorCode::io, "not run");
  Clock::time_point returned;
  std::jthread worker([&] {
    out = op.run(cwd.path(), {"push"}, true);
    returned = Clock::now();
  });
  const pid_t git = read_pid(cwd / "git.pid");
  ASSERT_GT(git, 0);
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(freezer.freeze(git));
  const auto stopped_at = Clock::now();
  stop->signal();
  worker.join();
  EXPECT_GE(returned - stopped_at, 2900ms) << "SIGTERM's second, then SIGKILL's two";
  EXPECT_LT(returned - stopped_at, 4500ms);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "Stopped.");
  EXPECT_FALSE(out.error().detail.has_value()) << "output of an unfinished run is not used";
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].err, "Stopped.");
}

// A stop made while the process had no descriptor to spare must still reach its runs.
TEST_F(StopFixture, AStopMadeWhileOutOfDescriptorsStillStopsTheRun) {
  // UBSan checks a virtual call with a pipe the first time it sees it, which would fail while
  // no descriptor is left; made once before, the check is answered from its cache.
  (void)std::make_shared<Stop>();
  std::shared_ptr<Stop> starved;
  {
    testing::DescriptorHog hog;
    starved = std::make_shared<Stop>();
  }
  stop = starved;
  FakeGit fake("echo working >&2; touch started; sleep 5; echo finished");
  Clock::duration took;
  auto out = run_and_stop(fake, &took);
  ASSERT_FALSE(out) << "the run went on to its end: " << out->text();
  EXPECT_EQ(out.error().message, "Stopped.");
  EXPECT_LT(took, 900ms);
}

// Without a descriptor for its own wake-up a run could be neither stopped nor cancelled: it
// must not start git at all.
TEST_F(StopFixture, ARunThatCannotMakeItsWakeUpFailsToStart) {
  FakeGit fake("touch ran");
  auto op = runner.with_login_path(fake.path_value()).for_op(3, stop);
  // The error's text is built while no descriptor is left. UBSan checks the virtual call
  // behind it with a pipe the first time it sees it, which would fail then; made once before,
  // the check is answered from its cache.
  (void)spawn_error(cwd.path(), std::make_error_code(std::errc::too_many_files_open));
  std::optional<Result<GitOutput>> out;
  {
    testing::DescriptorHog hog;
    out = op.run(cwd.path(), {"push"}, true);
  }
  ASSERT_FALSE(*out);
  EXPECT_EQ(out->error().code, ErrorCode::io);
  EXPECT_EQ(out->error().message, "could not start git");
  EXPECT_FALSE(std::filesystem::exists(cwd / "ran"));
  const auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].err, "could not start git");
}

// A file the core opens (state files read on another thread) never reaches a git started
// meanwhile, nor its hooks and helpers.
TEST_F(RunnerFixture, NoDescriptorButTheStandardThreeReachesGit) {
  // git lists what it was given: ls opens nothing before its listing but the folder it lists.
  FakeGit fake("exec /bin/ls -l /proc/self/fd");
  TempRepo repo;
  repo.commit("a.txt", "a\n");
  // A state file large enough that reading it takes a while.
  const auto state_file = repo / ".git" / "ORIG_HEAD";
  testing::write_file(state_file, repo.head() + "\n" + std::string(8 << 20, 'x'));
  std::atomic<bool> done{false};
  std::jthread reader([&] {
    while (!done) (void)progress::first_line(state_file);
  });
  const auto r = runner.with_login_path(fake.path_value());
  for (int i = 0; i < 40; ++i) {
    auto out = r.run(cwd.path(), {}, false);
    ASSERT_TRUE(out);
    std::istringstream lines(out->text());
    std::string line;
    while (std::getline(lines, line)) {
      const auto arrow = line.find(" -> ");
      if (arrow == std::string::npos) continue;
      const auto space = line.rfind(' ', arrow - 1);
      const int fd = std::stoi(line.substr(space + 1, arrow - space - 1));
      const std::string target = line.substr(arrow + 4);
      if (fd <= 2 || (target.starts_with("/proc/") && target.ends_with("/fd"))) continue;
      ADD_FAILURE() << "descriptor " << fd << " (" << target << ") reached git";
      done = true;
      return;
    }
  }
  done = true;
}

// git dies at SIGTERM, but a hook of its group that ignores SIGTERM and let go of the pipes
// lives on: it must not outlive the stop by more than the grace, on a plain run or a streamed
// one, on either side of a push.
TEST_F(StopFixture, AHookThatIgnoresTermAndLetsGoOfThePipesIsKilledAfterTheGrace) {
  struct Case {
    std::string hook;  // where the hook sits: the pushing repository's or the remote's
    bool streamed;
  };
  for (const Case& c : {Case{"pre-push", false}, Case{"pre-push", true},
                        Case{"pre-receive", false}, Case{"pre-receive", true}}) {
    SCOPED_TRACE(c.hook + (c.streamed ? " streamed" : ""));
    TempRepo local;
    TempRepo remote(true);
    local.commit("a", "1\n");
    local.git({"remote", "add", "origin", remote.path().string()});
    const auto pid_file = cwd / (c.hook + (c.streamed ? "-s" : "") + ".pid");
    const auto hooks = c.hook == "pre-push" ? local / ".git/hooks" : remote / "hooks";
    testing::write_file(hooks / c.hook, "#!/bin/sh\nexec </dev/null >/dev/null 2>&1\n"
                                        "echo $$ > '" + pid_file.string() + "'\n"
                                        "trap '' TERM\nexec sleep 60\n");
    std::filesystem::permissions(hooks / c.hook, std::filesystem::perms::owner_all);
    auto op = runner.for_op(5, stop = std::make_shared<Stop>());
    const std::vector<std::string> args = {"push", "origin", "main"};
    Result<GitOutput> out = fail(ErrorCode::io, "not run");
    std::jthread worker([&] {
      out = c.streamed ? op.run_with_progress(local.path(), args, true, {}, nullptr, std::nullopt,
                                              std::chrono::hours(1))
                       : op.run(local.path(), args, true);
    });
    const pid_t hook = read_pid(pid_file);
    ASSERT_GT(hook, 0);
    stop->signal();
    worker.join();
    // The run is back only once the group had its SIGKILL; the hook dies of it at once.
    // The hook would sleep for a minute: seconds of a busy machine still tell it apart.
    (void)vyn::testing::poll_until([&] { return !alive(hook); }, 10s);
    EXPECT_FALSE(alive(hook)) << "the hook outlived the stop";
    if (alive(hook)) ::kill(hook, SIGKILL);
    if (c.streamed) {
      ASSERT_TRUE(out);
      EXPECT_EQ(out->code, -1);
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().message, "Stopped.");
    }
  }
}

// A member of git's group that ignores SIGTERM and holds a lot of memory takes a while to go
// after SIGKILL: the run comes back only once it has gone, whether git itself died at SIGTERM
// or had to be killed too, so nothing of the run is left the moment it returns.
TEST_F(StopFixture, AStoppedRunReturnsOnlyOnceItsKilledGroupHasGone) {
  struct Case {
    bool git_ignores_term;
    bool streamed;
  };
  for (const Case& c : {Case{false, false}, Case{false, true}, Case{true, false},
                        Case{true, true}}) {
    SCOPED_TRACE(std::string(c.git_ignores_term ? "git ignores TERM" : "git dies at TERM") +
                 (c.streamed ? ", streamed" : ""));
    const std::string pid_name = std::string("member") + (c.git_ignores_term ? "-i" : "-d") +
                                 (c.streamed ? "-s" : "") + ".pid";
    // The member lets go of the pipes, so the run's end waits on the group, not on them; it
    // writes its pid once it holds its memory.
    FakeGit fake(std::string(c.git_ignores_term ? "trap '' TERM\n" : "") +
                 "perl -e '$SIG{TERM} = \"IGNORE\"; $x = \"a\" x (128 << 20); "
                 "open(F, \">" + (cwd / pid_name).string() + "\"); print F $$; close(F); "
                 "sleep 60' </dev/null >/dev/null 2>&1 &\n"
                 "wait");
    auto op = runner.with_login_path(fake.path_value()).for_op(5, stop = std::make_shared<Stop>());
    Result<GitOutput> out = fail(ErrorCode::io, "not run");
    std::atomic<pid_t> member{-1};
    bool member_alive_at_return = false;
    std::jthread worker([&] {
      out = c.streamed ? op.run_with_progress(cwd.path(), {"push"}, true, {}, nullptr,
                                              std::nullopt, std::chrono::hours(1))
                       : op.run(cwd.path(), {"push"}, true);
      member_alive_at_return = alive(member);
    });
    member = read_pid(cwd / pid_name);
    if (member <= 0) stop->signal();
    ASSERT_GT(member.load(), 0) << "the member never held its memory";
    stop->signal();
    worker.join();
    EXPECT_FALSE(member_alive_at_return) << "the run returned while its group was still going";
    if (alive(member)) ::kill(member, SIGKILL);
  }
}

TEST_F(StopFixture, StopAlreadySetStartsNothing) {
  FakeGit fake("touch ran");
  stop->signal();
  auto out = runner.with_login_path(fake.path_value()).for_op(9, stop).run(cwd.path(), {}, true);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "Stopped.");
  EXPECT_FALSE(out.error().detail.has_value());
  EXPECT_FALSE(std::filesystem::exists(cwd / "ran"));
  EXPECT_TRUE(records().empty());
}

TEST_F(RunnerFixture, CancellingARunKillsGitAtOnceAndLogsNothing) {
  FakeGit fake(R"sh(echo $$ > git.pid
trap '' TERM
sleep 60 & echo $! > child.pid
wait)sh");
  std::stop_source cancel;
  Result<GitOutput> out = fail(ErrorCode::io, "not run");
  Clock::time_point returned;
  std::jthread worker([&] {
    out = runner.with_login_path(fake.path_value()).run(cwd.path(), {}, false, cancel.get_token());
    returned = Clock::now();
  });
  const pid_t git = read_pid(cwd / "git.pid");
  const pid_t grandchild = read_pid(cwd / "child.pid");
  const auto asked = Clock::now();
  cancel.request_stop();
  worker.join();
  EXPECT_LT(returned - asked, 500ms);
  EXPECT_FALSE(out);
  EXPECT_FALSE(alive(git)) << "git is reaped, not left a zombie";
  EXPECT_TRUE(testing::poll_until([&] { return !alive(grandchild); }, 1000ms))
      << "the kill reaches git's whole group";
  if (alive(grandchild)) kill(grandchild, SIGKILL);
  EXPECT_TRUE(records().empty());
}

TEST_F(RunnerFixture, VersionProbe) {
  FakeGit fake(R"sh(case "$*" in
  *--version*) echo "git version 2.39.3 (Apple Git-145)" ;;
esac)sh");
  auto v = runner.with_login_path(fake.path_value()).git_version();
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->has_value());
  EXPECT_EQ(**v, (GitVersion{2, 39, 3}));
  EXPECT_TRUE(records().empty()) << "the probe is not logged";

  FakeGit failing("echo broken >&2; exit 1");
  auto bad = runner.with_login_path(failing.path_value()).git_version();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "git --version failed");
  EXPECT_EQ(bad.error().code, ErrorCode::git_not_found);
  EXPECT_EQ(bad.error().detail, "broken\n");

  TempDir empty;
  auto missing = runner.with_login_path(empty.path().string()).git_version();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "git was not found on PATH");
}

}  // namespace
}  // namespace vyn::git

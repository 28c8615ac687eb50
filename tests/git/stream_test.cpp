/*
 * Exercises the streaming git run and the output tail it keeps. Tail takes output chunk by chunk,
 * holds at most 131072 bytes while reading and, when its bytes are taken, keeps at most the newest
 * 65536 behind a marker, starting after a line feed when one falls early enough. run_with_progress
 * starts a fake git script, hands only stderr chunks to a progress callback, and ends the run at a
 * no-output limit, a total limit, a Stop or a cancellation by signalling git's whole process
 * group. Tests steer the timing through files the scripts write or wait for, and through progress
 * text that helper threads watch.
 */
#include "core/git/stream.h"

#include <dirent.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "core/git/runner.h"
#include "tests/support/descriptors.h"
#include "tests/support/fake_git.h"
#include "tests/support/freezer.h"
#include "tests/support/processes.h"
#include "tests/support/temp_repo.h"
#include "tests/support/waiting.h"

namespace vyn::git {
namespace {

using namespace std::chrono_literals;
using testing::FakeGit;
using testing::alive;
using testing::read_pid;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

// ---- Tails ----------------------------------------------------------------------------------

std::string marked(const std::string& kept) { return std::string(Tail::kMarker) + kept; }

// `size` bytes of 'x' with line feeds at the given offsets.
std::string text_with_newlines(std::size_t size, std::initializer_list<std::size_t> newlines) {
  std::string s(size, 'x');
  for (std::size_t at : newlines) s[at] = '\n';
  return s;
}

Tail fed_in_chunks(const std::string& stream) {
  Tail tail;
  // Feeds the stream in pieces of Tail::kChunk bytes, the last one possibly shorter, the way a
  // reader would.
  for (std::size_t at = 0; at < stream.size(); at += Tail::kChunk) {
    tail.append(std::string_view(stream).substr(at, Tail::kChunk));
  }
  return tail;
}

TEST(Tail, KeepsShortOutputWholeAndUnmarked) {
  // 65536 bytes is exactly what the tail keeps, so nothing is cut and no marker is added.
  const std::string stream = text_with_newlines(65536, {100, 40000});
  Tail tail = fed_in_chunks(stream);
  EXPECT_FALSE(tail.truncated());
  EXPECT_EQ(std::move(tail).into_bytes(), stream);
}

TEST(Tail, OutputTheReaderNeverTrimmedIsStillCutAtTheEnd) {
  const std::string stream(70000, 'y');
  Tail tail = fed_in_chunks(stream);
  EXPECT_FALSE(tail.truncated()) << "70000 bytes stay below the reader's trim bound";
  // With 70000 bytes and no line feed, the final cut keeps the last 65536 bytes, from offset 4464,
  // at no line boundary.
  EXPECT_EQ(std::move(tail).into_bytes(), marked(stream.substr(70000 - 65536)));
}

TEST(Tail, ExactlyTheTrimBoundStaysWholeUntilTheEnd) {
  // window is where the kept 65536 bytes begin: 131072 - 65536 = 65536. The line feed at window+10
  // lies in the first half of that span, so the kept text starts just after it, at window+11.
  const std::size_t window = 131072 - 65536;
  const std::string stream = text_with_newlines(131072, {window + 10});
  Tail tail = fed_in_chunks(stream);
  EXPECT_EQ(tail.bytes().size(), 131072u);
  EXPECT_EQ(std::move(tail).into_bytes(), marked(stream.substr(window + 11)));
}

TEST(Tail, CutBeginsAfterALineFeedOnlyInTheWindowsFirstHalf) {
  const std::size_t size = 100000;
  // window = 100000 - 65536 = 34464. A line feed at offset 0 or 32767 moves the start just past
  // it; one at 32768 lies in the second half, so the start stays at window and the first kept line
  // is partial.
  const std::size_t window = size - 65536;
  struct Case {
    std::size_t newline_offset;  // from the window's start
    std::size_t kept_from;
  } cases[] = {
      {0, window + 1},
      {32767, window + 32768},
      {32768, window},
  };
  for (const auto& c : cases) {
    std::string s = text_with_newlines(size, {window + c.newline_offset});
    std::string expected = s.substr(c.kept_from);
    cut_to_newest(s);
    EXPECT_EQ(s, expected) << "line feed at +" << c.newline_offset;
  }
}

TEST(Tail, ReaderTrimsLongOutputAndKeepsTheNewest) {
  std::string stream;
  // About a million bytes of short lines, far past the trim bound.
  for (int i = 0; stream.size() < 1'000'000; ++i) stream += "line " + std::to_string(i) + "\n";
  Tail tail = fed_in_chunks(stream);
  EXPECT_TRUE(tail.truncated());
  EXPECT_LE(tail.bytes().size(), 131072u);
  const std::string bytes = std::move(tail).into_bytes();
  ASSERT_TRUE(bytes.starts_with(Tail::kMarker));
  const std::string kept = bytes.substr(Tail::kMarker.size());
  EXPECT_LE(kept.size(), 65536u);
  EXPECT_TRUE(stream.ends_with(kept));
  // The byte before the kept text is a line feed, so the cut fell on a line boundary.
  EXPECT_EQ(stream[stream.size() - kept.size() - 1], '\n') << "whole lines are kept";
}

// ---- Streamed runs --------------------------------------------------------------------------

std::size_t open_fds() {
  // Counts the process's open descriptors by listing /proc/self/fd; the listing's own descriptor
  // is counted every time, so two counts still compare fairly.
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

struct StreamFixture : ::testing::Test {
  std::shared_ptr<CommandLog> log = CommandLog::create();
  GitRunner runner{log};
  TempDir cwd;
  std::vector<std::string> chunks;
  std::mutex chunks_mutex;

  // The mutex is needed because said() reads the chunks from helper threads while the run is still
  // appending to them.
  ProgressFn collect() {
    return [this](std::string_view chunk) {
      std::lock_guard lock(chunks_mutex);
      chunks.emplace_back(chunk);
    };
  }
  std::vector<CommandRecord> records() const { return log->query({}); }

  // Whether git's progress so far holds `text`.
  bool said(std::string_view text) {
    std::lock_guard lock(chunks_mutex);
    // Chunks are joined first, so text split across two chunks is still found.
    std::string seen;
    for (const auto& c : chunks) seen += c;
    return seen.find(text) != std::string::npos;
  }

  // Signals `stop` once `ready` holds: a stop made only then finds git where the test needs it.
  static std::jthread stop_when(std::shared_ptr<Stop> stop, std::function<bool()> ready,
                                std::atomic<Clock::rep>& stopped_at) {
    // The tests read stopped_at back as steady-clock ticks to measure how long the run went on
    // after the stop.
    return testing::act_when(std::move(ready), [stop] { stop->signal(); }, stopped_at);
  }

  Result<GitOutput> run(const FakeGit& fake, std::optional<std::chrono::milliseconds> idle,
                        std::chrono::milliseconds total, std::shared_ptr<Stop> extra = nullptr,
                        const GitRunner* through = nullptr) {
    // The fake's directory becomes the login PATH, so the runner starts the fake as git; through
    // lets a test use a runner made by for_op with its own op id and stop.
    const GitRunner r = (through ? *through : runner).with_login_path(fake.path_value());
    // The true flag is what makes the log record the run as a write.
    return r.run_with_progress(cwd.path(), {"push", "--progress"}, true, collect(),
                               std::move(extra), idle, total);
  }
};

TEST_F(StreamFixture, FinishedRunGivesOutputsAndHandsOnlyStderrToProgress) {
  // The script interleaves stdout and stderr, ends one stderr line with a carriage return and
  // exits with 3.
  FakeGit fake(R"sh(printf 'out-1\n'
printf 'err-1\r' >&2
sleep 0.1
printf 'out-2\n'
printf 'err-2\n' >&2
exit 3)sh");
  const std::size_t fds_before = open_fds();
  auto out = run(fake, 5000ms, 10000ms);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->out, "out-1\nout-2\n");
  EXPECT_EQ(out->err, "err-1\rerr-2\n");
  // A non-zero exit comes back as an ordinary result, not as an error.
  EXPECT_EQ(out->code, 3);
  std::string seen;
  for (const auto& c : chunks) seen += c;
  EXPECT_EQ(seen, "err-1\rerr-2\n") << "each stderr chunk once, in order, no stdout";
  // Equal descriptor counts show both pipes were closed.
  EXPECT_EQ(open_fds(), fds_before);
  const auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].kind, CommandKind::write);
  EXPECT_EQ(recs[0].exit_code, 3);
  EXPECT_EQ(recs[0].out, "out-1\nout-2\n");
  EXPECT_EQ(recs[0].err, "err-1\rerr-2\n");
  EXPECT_EQ(recs[0].args, (std::vector<std::string>{"push", "--progress"}));
}

TEST_F(StreamFixture, SilentGitIsCutByTheNoOutputLimitWithItsWholeGroup) {
  // The shell starts a background sleep, writes its pid and waits without output, so only the
  // no-output limit can end the run.
  FakeGit fake(R"sh(sleep 60 & echo $! > child.pid
wait)sh");
  const std::size_t fds_before = open_fds();
  const auto start = Clock::now();
  auto out = run(fake, 300ms, 10000ms);
  const auto took = Clock::now() - start;
  ASSERT_TRUE(out) << "a cut run is not an error";
  // A cut run reports code -1; the log keeps the short "timed out" while the result carries the
  // full explanation.
  EXPECT_EQ(out->code, -1);
  EXPECT_EQ(out->out, "");
  EXPECT_EQ(out->err, "Timed out: no output from git for 300 ms.\n");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2000ms) << "a time-out kills at once, without the stop's grace";
  const pid_t grandchild = read_pid(cwd / "child.pid");
  EXPECT_TRUE(testing::poll_until([&] { return !alive(grandchild); }, 1000ms))
      << "SIGKILL reaches git's whole process group";
  // Ends a surviving sleep so it does not outlast the test.
  if (alive(grandchild)) kill(grandchild, SIGKILL);
  EXPECT_EQ(open_fds(), fds_before);
  const auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].exit_code, -1);
  EXPECT_EQ(recs[0].out, "");
  EXPECT_EQ(recs[0].err, "timed out");
}

TEST_F(StreamFixture, OutputKeepsTheNoOutputLimitAwayButNotTheTotalLimit) {
  // git writes every 50 ms; the no-output limit leaves room for a busy machine to hold it back
  // thirty times that, and the total limit is twice the no-output limit.
  constexpr auto kNoOutputLimit = 1500ms;
  constexpr auto kTotalLimit = 3000ms;
  struct Case {
    const char* name;
    const char* script;
    std::string err_start;
  } cases[] = {
      {"progress on stderr", "while :; do printf 'Counting\\r' >&2; sleep 0.05; done",
       "Counting\rCounting\r"},
      {"output on stdout", "while :; do printf 'x'; sleep 0.05; done",
       "Timed out: still running after 3 s.\n"},
  };
  // The first case writes to stderr, the second to stdout; both hold off the no-output limit, so
  // each run ends only at the 3 s total limit. With nothing on stderr, the second run's err is the
  // explanation alone, which is why its err_start is the whole message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log and runner for each case keep the record count to that case's run.
    log = CommandLog::create();
    runner = GitRunner(log);
    FakeGit fake(c.script);
    const auto start = Clock::now();
    auto out = run(fake, kNoOutputLimit, kTotalLimit);
    const auto took = Clock::now() - start;
    ASSERT_TRUE(out);
    EXPECT_GE(took, kTotalLimit) << "the no-output limit fired";
    // Room for a busy machine; a run the total limit never cut would not end.
    EXPECT_LT(took, kTotalLimit + 3s);
    EXPECT_EQ(out->code, -1);
    // 3000 ms is written as "3 s", while 800 ms in the next test stays in milliseconds.
    EXPECT_TRUE(out->err.ends_with("Timed out: still running after 3 s.\n")) << out->err;
    EXPECT_TRUE(out->err.starts_with(c.err_start)) << out->err;
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].err, "timed out");
  }
}

TEST_F(StreamFixture, WithoutANoOutputLimitOnlyTheTotalLimitApplies) {
  FakeGit fake("printf 'partial' >&2; sleep 60");
  const auto start = Clock::now();
  // std::nullopt turns the no-output limit off altogether.
  auto out = run(fake, std::nullopt, 800ms);
  ASSERT_TRUE(out);
  EXPECT_GE(Clock::now() - start, 800ms);
  EXPECT_EQ(out->err, "partial\nTimed out: still running after 800 ms.\n")
      << "a line feed goes between git's unfinished line and the explanation";
}

TEST_F(StreamFixture, AnEndlessLimitMeansNoDeadline) {
  FakeGit fake("sleep 0.2; echo done");
  // The largest duration for both limits means no deadline: the run ends only when git does, with
  // code 0.
  auto out = run(fake, std::chrono::milliseconds::max(), std::chrono::milliseconds::max());
  ASSERT_TRUE(out);
  EXPECT_EQ(out->code, 0);
  EXPECT_EQ(out->out, "done\n");
}

TEST_F(StreamFixture, StopSendsTermFirstAndKillASecondLater) {
  // The first git notes the SIGTERM that ends it: that, not how soon the run is back, shows the
  // stop signalled before the kill. The second is killed once the grace after the stop is over;
  // the limits leave a busy machine room and still fail a stop that never kills (the run would
  // go on to its total limit of 10 s).
  struct Case {
    const char* name;
    const char* script;
    bool notes_term;
    std::chrono::milliseconds min, max;
  } cases[] = {
      {"git ends at SIGTERM",
       "trap 'touch got-term; exit 1' TERM; sleep 60 & echo $! > child.pid; echo working >&2; "
       "wait",
       true, 0ms, 5000ms},
      {"git ignores SIGTERM", "trap '' TERM; echo working >&2; while :; do sleep 0.05; done",
       false, 950ms, 5000ms},
  };
  // The first script traps SIGTERM, notes it in got-term and exits; the second ignores SIGTERM and
  // loops, so only the kill that follows about a second later ends it, hence its 950 ms floor.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log = CommandLog::create();
    {
      std::lock_guard lock(chunks_mutex);
      chunks.clear();
    }
    auto stop = std::make_shared<Stop>();
    // for_op ties the runner to op id 4 and to this stop; the log record carries the id.
    const GitRunner op = GitRunner(log).for_op(4, stop);
    FakeGit fake(c.script);
    // The stop comes once git has said it works (with its trap set, its child started).
    std::atomic<Clock::rep> stopped_at{Clock::time_point::max().time_since_epoch().count()};
    std::jthread stopper = stop_when(stop, [&] { return said("working"); }, stopped_at);
    auto out = run(fake, 5000ms, 10000ms, nullptr, &op);
    const auto after_stop = Clock::now() - Clock::time_point(Clock::duration(stopped_at.load()));
    ASSERT_TRUE(out);
    EXPECT_GE(after_stop, c.min);
    EXPECT_LT(after_stop, c.max);
    EXPECT_EQ(std::filesystem::exists(cwd / "got-term"), c.notes_term)
        << "git was ended by SIGTERM";
    EXPECT_EQ(out->code, -1);
    // The stop's explanation follows git's own stderr, which already ends in a line feed.
    EXPECT_EQ(out->err, "working\nStopped: it was cancelled.\n");
    if (std::filesystem::exists(cwd / "child.pid")) {
      const pid_t grandchild = read_pid(cwd / "child.pid");
      EXPECT_TRUE(testing::poll_until([&] { return !alive(grandchild); }, 1000ms))
          << "the stop reaches git's whole process group";
      if (alive(grandchild)) kill(grandchild, SIGKILL);
      std::filesystem::remove(cwd / "child.pid");
    }
    std::filesystem::remove(cwd / "got-term");
    const auto recs = log->query({});
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].err, "timed out") << "a stop is logged like a time-out";
    EXPECT_EQ(recs[0].op_id, 4u);
  }
}

// git may exit while a process it started still holds the output pipes: the run is not over
// then, and cutting it must still end that process.
TEST_F(StreamFixture, ACutReachesTheGroupAfterGitItselfHasExited) {
  struct Case {
    const char* name;
    bool stop;  // false: the no-output limit cuts
    std::chrono::milliseconds idle;
    const char* err;
  } cases[] = {
      {"no-output limit", false, 300ms, "Timed out: no output from git for 300 ms.\n"},
      {"stop", true, 60000ms, "Stopped: it was cancelled.\n"},
  };
  // Whether git itself has ended (a zombie not yet reaped counts): its child lives on.
  auto ended = [](pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return true;
    // The state letter sits two characters after the last ')', because the command name in
    // parentheses may itself contain spaces or parentheses; a stat file that cannot be read means
    // the process has already been reaped.
    const auto paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() &&
           (stat[paren + 2] == 'Z' || stat[paren + 2] == 'X');
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log = CommandLog::create();
    auto stop = std::make_shared<Stop>();
    const GitRunner op = GitRunner(log).for_op(2, stop);
    // The background sleep keeps the output pipes open after the shell exits 0; the pid goes
    // through a rename so a reader never sees a half-written file.
    FakeGit fake(
        "sleep 60 & echo $! > child.pid; echo $$ > git.pid.new; mv git.pid.new git.pid; exit 0");
    std::atomic<Clock::rep> stopped_at{0};
    std::optional<std::jthread> stopper;
    if (c.stop) {
      // In the stop case the stop waits until git has exited, so it has to reach the group without
      // git.
      stopper = stop_when(
          stop,
          [&] {
            std::error_code error;
            return std::filesystem::exists(cwd / "git.pid", error) &&
                   ended(read_pid(cwd / "git.pid"));
          },
          stopped_at);
    }
    // The stop case sets a 60 s no-output limit, so only the stop can end its run.
    auto out = run(fake, c.idle, 120000ms, nullptr, &op);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->code, -1);
    EXPECT_EQ(out->err, c.err);
    const pid_t grandchild = read_pid(cwd / "child.pid");
    EXPECT_TRUE(testing::poll_until([&] { return !alive(grandchild); }, 1000ms))
        << "the signal reached the group though git was gone";
    if (alive(grandchild)) kill(grandchild, SIGKILL);
    std::filesystem::remove(cwd / "child.pid");
    std::filesystem::remove(cwd / "git.pid");
  }
}

TEST_F(StreamFixture, AStopMadeWhileOutOfDescriptorsStillCutsTheRun) {
  // See the runner's test of the same: warms UBSan's check of the calls made below.
  (void)std::make_shared<Stop>();
  // The Stop is made while the hog holds descriptors; the run must still be cut by it within 1.5 s
  // of the signal.
  std::shared_ptr<Stop> stop;
  {
    testing::DescriptorHog hog;
    stop = std::make_shared<Stop>();
  }
  const GitRunner op = runner.for_op(6, stop);
  FakeGit fake("echo working >&2; sleep 5");
  std::atomic<Clock::rep> stopped_at{Clock::time_point::max().time_since_epoch().count()};
  std::jthread stopper = stop_when(stop, [&] { return said("working"); }, stopped_at);
  auto out = run(fake, std::nullopt, 60000ms, nullptr, &op);
  const auto after_stop = Clock::now() - Clock::time_point(Clock::duration(stopped_at.load()));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->err, "working\nStopped: it was cancelled.\n");
  EXPECT_LT(after_stop, 1500ms) << "the stop cut git's five seconds of sleep";
}

TEST_F(StreamFixture, AnExtraStopReplacesTheRunnersOwn) {
  auto own = std::make_shared<Stop>();
  auto extra = std::make_shared<Stop>();
  const GitRunner op = runner.for_op(1, own);
  // git says something after the runner's own stop is made, then again once the test has heard
  // that: the run read git's output with its own stop already made, and the second line shows
  // it went on. Only then does the extra stop come.
  const std::string wait_for = "while [ ! -e \"$1\" ]; do sleep 0.01; done; ";
  // wait_for is a shell loop that checks every 10 ms until the named file exists.
  FakeGit fake("wait_for() { " + wait_for +
               "}; echo working >&2; wait_for own-made; echo after-own >&2; wait_for heard; "
               "echo still-running >&2; sleep 60 & wait");
  std::atomic<Clock::rep> own_at{0}, heard_at{0}, extra_at{0};
  // Three watchers chain the steps: at "working" the own stop is signalled and own-made written;
  // at "after-own" heard is written; at "still-running" the extra stop is signalled.
  std::jthread own_stopper = testing::act_when(
      [&] { return said("working"); },
      [&] {
        own->signal();
        testing::write_file(cwd / "own-made", "");
      },
      own_at);
  std::jthread hearer = testing::act_when(
      [&] { return said("after-own"); }, [&] { testing::write_file(cwd / "heard", ""); },
      heard_at);
  std::jthread extra_stopper =
      testing::act_when([&] { return said("still-running"); }, [&] { extra->signal(); }, extra_at);
  auto out = run(fake, std::nullopt, 60000ms, extra, &op);
  ASSERT_TRUE(out);
  // err holds "still-running", which git printed only after the own stop was made and heard.
  EXPECT_EQ(out->err, "working\nafter-own\nstill-running\nStopped: it was cancelled.\n")
      << "the runner's own stop cut the run";
}

TEST_F(StreamFixture, RunnersStopAlreadySetStartsNothing) {
  auto own = std::make_shared<Stop>();
  own->signal();
  const GitRunner op = runner.for_op(1, own);
  FakeGit fake("touch ran");
  // The runner's stop is already signalled, so nothing starts even with a fresh extra stop: the
  // error is "Stopped.", no ran file appears and nothing is logged.
  auto out = run(fake, std::nullopt, 1000ms, std::make_shared<Stop>(), &op);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "Stopped.");
  EXPECT_EQ(out.error().code, ErrorCode::io);
  EXPECT_FALSE(std::filesystem::exists(cwd / "ran"));
  EXPECT_TRUE(records().empty());
}

TEST_F(StreamFixture, FailedStartIsLoggedAndReturned) {
  TempDir gone;
  const auto missing = gone.path() / "missing";
  // The working directory does not exist, so the start fails with path_missing; the failure is
  // logged with exit -1 and the same message.
  auto out = runner.run_with_progress(missing, {"fetch"}, true, {}, nullptr, std::nullopt, 1000ms);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, ErrorCode::path_missing);
  const auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].exit_code, -1);
  EXPECT_EQ(recs[0].err, out.error().message);
}

TEST_F(StreamFixture, CancellingKillsGitAtOnceAndLogsNothing) {
  FakeGit fake("echo $$ > git.pid; trap '' TERM; sleep 60 & wait");
  std::stop_source cancel;
  // Starts as a failure, so a worker that never assigns leaves the checks failing.
  Result<GitOutput> out = fail(ErrorCode::io, "not run");
  std::jthread worker([&] {
    out = runner.with_login_path(fake.path_value())
              .run_with_progress(cwd.path(), {"fetch"}, true, {}, nullptr, std::nullopt, 60000ms,
                                 cancel.get_token());
  });
  const pid_t git = read_pid(cwd / "git.pid");
  const auto asked = Clock::now();
  // git ignores SIGTERM, yet the cancelled run returns within 500 ms with git dead, so cancelling
  // kills without the stop's grace; the run comes back as an error and logs nothing.
  cancel.request_stop();
  worker.join();
  EXPECT_LT(Clock::now() - asked, 500ms);
  ASSERT_FALSE(out);
  EXPECT_FALSE(alive(git));
  EXPECT_TRUE(records().empty());
}


TEST_F(StreamFixture, WaitAfterKillIsBoundedForAGitThatCannotDie) {
  testing::Freezer freezer;
  // Skipped where the freezer cannot keep a process from dying on SIGKILL.
  if (!freezer.holds_kill()) GTEST_SKIP() << freezer.why_not_unkillable();
  // exec makes the sleep itself the process whose pid is written, so it is the one frozen.
  FakeGit fake("echo $$ > git.pid; exec sleep 60");
  Result<GitOutput> out = fail(ErrorCode::io, "not run");
  Clock::time_point returned;
  const auto start = Clock::now();
  std::jthread worker([&] {
    out = run(fake, 700ms, 60000ms);
    returned = Clock::now();
  });
  const pid_t git = read_pid(cwd / "git.pid");
  ASSERT_GT(git, 0);
  ASSERT_TRUE(freezer.freeze(git));
  worker.join();
  const auto took = returned - start;
  ASSERT_TRUE(out);
  EXPECT_EQ(out->err, "Timed out: no output from git for 700 ms.\n");
  // After the kill the run waits at least 1.9 s more, but less than 3.5 s, and then returns while
  // git is still alive.
  EXPECT_GE(took, 700ms + 1900ms) << "the run waited for git after SIGKILL";
  EXPECT_LT(took, 700ms + 3500ms) << "but not for longer than the bound";
  EXPECT_TRUE(alive(git)) << "git was frozen all along";
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].err, "timed out");
}

TEST_F(StreamFixture, SpawnStreamHandsOverTheRunningChildAndLogsOnlyFailures) {
  FakeGit fake("printf 'hello'; printf 'oops' >&2");
  auto child = runner.with_login_path(fake.path_value()).spawn_stream(cwd.path(), {"log"});
  ASSERT_TRUE(child);
  std::string out, err;
  // pump reports each chunk together with the stream it came from, and returns finished once git
  // is done.
  const auto pumped = child->pump([&](Child::Stream s, std::string_view chunk) {
    (s == Child::Stream::out ? out : err).append(chunk);
  });
  EXPECT_EQ(pumped, Child::Pump::finished);
  EXPECT_EQ(out, "hello");
  EXPECT_EQ(err, "oops");
  // A successful spawn is not logged.
  EXPECT_TRUE(records().empty());

  // A PATH with no git on it yields git_not_found, logged as a read with exit -1.
  auto failed = runner.with_login_path("/nonexistent").spawn_stream(cwd.path(), {"log"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::git_not_found);
  const auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].kind, CommandKind::read);
  EXPECT_EQ(recs[0].exit_code, -1);
  EXPECT_EQ(recs[0].err, "git was not found on PATH");
}

}  // namespace
}  // namespace vyn::git

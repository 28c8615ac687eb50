#include "core/git/stream.h"

#include <algorithm>
#include <array>

#include "core/git/runner.h"
#include "core/ops/duration_text.h"
#include "core/git/runner_access.h"
#include "core/git/stop_sequence.h"
#include "core/utf8.h"

namespace vyn::git {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The longest single wait of the watchdog; it then recomputes its deadlines. Keeps a very
// distant deadline within what a poll timeout can express.
constexpr auto kMaxWait = std::chrono::hours(1);

// What the command log shows for every cut run, whatever its reason.
constexpr std::string_view kCutLogText = "timed out";

// `from + limit`, or the clock's last instant when that would overflow (a limit meant as "never").
Clock::time_point deadline_after(Clock::time_point from, std::chrono::milliseconds limit) {
  if (limit <= std::chrono::milliseconds::zero()) return from;
  const auto room = Clock::time_point::max() - from;
  if (std::chrono::duration_cast<std::chrono::milliseconds>(room) <= limit) {
    return Clock::time_point::max();
  }
  return from + limit;
}

}  // namespace

void cut_to_newest(std::string& bytes) {
  if (bytes.size() <= Tail::kKeep) return;
  const std::size_t window = bytes.size() - Tail::kKeep;
  std::size_t keep_from = window;
  const std::size_t nl = bytes.find('\n', window);
  if (nl != std::string::npos && nl - window <= Tail::kLineSearch) keep_from = nl + 1;
  bytes.erase(0, keep_from);
}

void Tail::append(std::string_view chunk) {
  bytes_.append(chunk);
  if (bytes_.size() > kTrimAbove) {
    cut_to_newest(bytes_);
    truncated_ = true;
  }
}

std::string Tail::into_bytes() && {
  if (bytes_.size() > kKeep) {
    cut_to_newest(bytes_);
    truncated_ = true;
  }
  if (!truncated_) return std::move(bytes_);
  std::string out;
  out.reserve(kMarker.size() + bytes_.size());
  out.append(kMarker);
  out.append(bytes_);
  return out;
}

Result<Child> GitRunner::spawn_stream(const fs::path& cwd,
                                      const std::vector<std::string>& args) const {
  return start_child(cwd, args, false, Clock::now());
}

Result<StreamedRun> run_streamed(const GitRunner& runner, const fs::path& cwd,
                                 const std::vector<std::string>& args, bool write,
                                 const ProgressFn& progress,
                                 const std::shared_ptr<Stop>& extra_stop, StreamLimits limits,
                                 std::stop_token cancel) {
  // The runner's own stop refuses the run even when another stop is watched for it.
  if (runner.stop() && runner.stop()->is_set()) return fail(stopped_error());
  const auto start = Clock::now();
  const Stop* stop = extra_stop ? extra_stop.get() : runner.stop().get();
  RunWake wake(cancel, stop, runner.children()->quit_token());
  if (wake.error()) {
    CoreError error = spawn_error(cwd, wake.error());
    RunnerAccess::log_run(runner, cwd, args, write, start, -1, {}, error.message);
    return fail(std::move(error));
  }
  auto started = RunnerAccess::start_child(runner, cwd, args, write, start);
  if (!started) return fail(std::move(started.error()));
  Child child = std::move(*started);

  Tail out_tail, err_tail;
  auto last_output = Clock::now();
  const auto total_deadline = deadline_after(last_output, limits.total);
  auto on_chunk = [&](Child::Stream stream, std::string_view chunk) {
    if (stream == Child::Stream::out) {
      out_tail.append(chunk);
      last_output = Clock::now();
    } else {
      err_tail.append(chunk);
      last_output = Clock::now();
      if (progress) progress(chunk);
    }
  };

  const std::array<int, 1> wakes = {wake.fd()};

  auto abandon = [&]() -> Result<StreamedRun> {
    child.kill_and_reap(kKillGrace);
    return fail(cancelled_error());
  };

  // The run's end as it was read: the log record, and the note on the operation's stop of a git
  // that a signal from elsewhere ended.
  auto finished = [&]() -> Result<StreamedRun> {
    StreamedRun run;
    run.code = child.exit_code();
    run.signal = child.term_signal();
    run.out = std::move(out_tail).into_bytes();
    run.err = utf8::lossy(std::move(err_tail).into_bytes());
    RunnerAccess::log_run(runner, cwd, args, write, start, run.code, run.out, run.err);
    if (run.signal != 0 && write && runner.stop()) runner.stop()->note_killed(run.signal);
    return run;
  };

  child.end_at_signal(true);
  std::optional<Cut> cut;
  while (!cut) {
    std::optional<Clock::time_point> idle_deadline;
    if (limits.no_output) idle_deadline = deadline_after(last_output, *limits.no_output);
    const auto now = Clock::now();
    if (now >= total_deadline) {
      cut = Cut{CutReason::total, limits.total};
      break;
    }
    if (idle_deadline && now >= *idle_deadline) {
      cut = Cut{CutReason::no_output, *limits.no_output};
      break;
    }
    auto wake_at = idle_deadline ? std::min(*idle_deadline, total_deadline) : total_deadline;
    wake_at = std::min(wake_at, now + kMaxWait);
    const Child::Pump pumped = child.pump(on_chunk, wakes, wake_at, Tail::kChunk);
    switch (pumped) {
      case Child::Pump::finished:
        return finished();
      case Child::Pump::orphaned:
        // Killed from elsewhere while a hook or ssh it started runs on: the rest of its group
        // is ended as at a stop, and the run ends now rather than with them.
        if (stop_sequence(child, on_chunk, wake, true, Tail::kChunk) == StopEnding::cancelled) {
          return abandon();
        }
        child.kill_and_reap(std::chrono::milliseconds(0));
        return finished();
      case Child::Pump::failed: {
        CoreError error = spawn_error(cwd, child.error());
        child.kill_and_reap(kKillGrace);
        RunnerAccess::log_run(runner, cwd, args, write, start, -1, {}, error.message);
        return fail(std::move(error));
      }
      case Child::Pump::woken:
        if (wake.cancelled()) return abandon();
        cut = Cut{CutReason::stopped, {}};
        break;
      case Child::Pump::deadline:
        break;  // recompute: output that arrived meanwhile moved the no-output deadline on
    }
  }

  // Only a stop gives git a chance to end cleanly; what it prints meanwhile still counts.
  if (cut->reason == CutReason::stopped &&
      stop_sequence(child, on_chunk, wake, false, Tail::kChunk) == StopEnding::cancelled) {
    return abandon();
  }
  child.kill_and_reap(kKillGrace);
  RunnerAccess::log_run(runner, cwd, args, write, start, -1, {}, kCutLogText);

  StreamedRun run;
  run.code = -1;
  run.cut = cut;
  run.out = std::move(out_tail).into_bytes();
  run.err = utf8::lossy(std::move(err_tail).into_bytes());
  return run;
}

Result<GitOutput> GitRunner::run_with_progress(
    const fs::path& cwd, const std::vector<std::string>& args, bool write,
    const std::function<void(std::string_view)>& progress, std::shared_ptr<Stop> extra_stop,
    std::optional<std::chrono::milliseconds> no_output_limit,
    std::chrono::milliseconds total_limit, std::stop_token cancel) const {
  auto run = run_streamed(*this, cwd, args, write, progress, extra_stop,
                          StreamLimits{no_output_limit, total_limit}, cancel);
  if (!run) return fail(std::move(run.error()));
  GitOutput output{std::move(run->out), std::move(run->err), run->code, run->signal};
  if (run->cut) {
    if (!output.err.empty() && output.err.back() != '\n') output.err.push_back('\n');
    output.err.append(ops::explain::timed_out(*run->cut));
  }
  return output;
}

}  // namespace vyn::git

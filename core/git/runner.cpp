/*
 * Builds and runs git children for the core. command() puts the fixed -c options before the
 * caller's arguments. It keeps the inherited environment minus variables that redirect git or that
 * are set here, then adds the fixed values, the index file and the login PATH. run() starts the
 * child, pumps both pipes until git ends or a wake fires (the caller's cancel, the operation's
 * Stop or the application's quit). It then handles a cancelled, stopped, killed or ordinary end,
 * and logs every end but a cancel. The with_ and for_ methods return changed copies that share the
 * log, stop and children, and free functions build the CoreError values.
 */
#include "core/git/runner.h"

#include <sys/stat.h>

#include <array>
#include <cstring>

#include "core/git/killed.h"
#include "core/git/stop_sequence.h"
#include "core/text.h"
#include "core/utf8.h"

// The inherited environment, which command() walks entry by entry.
extern char** environ;

namespace vyn::git {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using text::trim;
using text::trim_end;
using text::is_blank;

// Put before the caller's arguments in every run, so they apply to every subcommand.
constexpr std::array<std::string_view, 8> kFixedOptions = {
    "-c", "core.quotePath=false", "-c", "color.ui=false",
    "-c", "log.showSignature=false", "-c", "core.fsmonitor=false",
};

// Set on every child; command() drops inherited entries of these names first, so each appears
// once. LC_ALL=C keeps git's messages untranslated, which git_failed passes on.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kFixedEnv = {{
    {"GIT_TERMINAL_PROMPT", "0"},
    {"GIT_OPTIONAL_LOCKS", "0"},
    {"GIT_EDITOR", "true"},
    {"GIT_SEQUENCE_EDITOR", "true"},
    {"GIT_MERGE_AUTOEDIT", "no"},
    {"GIT_PAGER", "cat"},
    {"LC_ALL", "C"},
}};

// Inherited variables that would point git at another repository or index than the one asked.
constexpr std::array<std::string_view, 5> kRemovedEnv = {
    "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY",
};

// The operating system's text followed by its error number, as the log shows it.
std::string os_error_text(std::error_code error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

// The text before the first '='; an entry without one is its own name.
std::string_view entry_name(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

}  // namespace

std::string GitOutput::text() const { return utf8::lossy(out); }

// The copies keep the same shared log, stop and children; only the copied field differs.
GitRunner GitRunner::for_repo(std::uint32_t repo_id) const {
  GitRunner copy = *this;
  copy.repo_id_ = repo_id;
  return copy;
}

GitRunner GitRunner::for_op(std::uint64_t op_id, std::shared_ptr<Stop> stop) const {
  GitRunner copy = *this;
  copy.op_id_ = op_id;
  copy.stop_ = std::move(stop);
  return copy;
}

GitRunner GitRunner::with_index_file(std::string path) const {
  GitRunner copy = *this;
  copy.index_file_ = std::move(path);
  return copy;
}

GitRunner GitRunner::with_login_path(std::optional<std::string> path) const {
  GitRunner copy = *this;
  copy.login_path_ = std::move(path);
  return copy;
}

GitRunner GitRunner::with_git_version(std::optional<GitVersion> version) const {
  GitRunner copy = *this;
  copy.git_version_ = version;
  return copy;
}

ChildSpec GitRunner::command(const std::optional<fs::path>& cwd,
                             const std::vector<std::string>& args) const {
  ChildSpec spec;
  spec.program = "git";
  spec.args.reserve(kFixedOptions.size() + args.size());
  for (auto opt : kFixedOptions) spec.args.emplace_back(opt);
  spec.args.insert(spec.args.end(), args.begin(), args.end());

  // GIT_INDEX_FILE is in kRemovedEnv, so an inherited index file is always dropped, and only
  // index_file_ puts one back.
  auto overridden = [&](std::string_view name) {
    for (auto removed : kRemovedEnv) {
      if (name == removed) return true;
    }
    for (const auto& [fixed, value] : kFixedEnv) {
      if (name == fixed) return true;
    }
    return name == "PATH" && login_path_.has_value();
  };
  // A null environ is allowed and gives no inherited entries.
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (!overridden(entry_name(entry))) spec.env.emplace_back(entry);
  }
  // The fixed values come after the inherited ones, then the index file and the login PATH.
  for (const auto& [name, value] : kFixedEnv) {
    spec.env.push_back(std::string(name) + "=" + std::string(value));
  }
  if (index_file_) spec.env.push_back("GIT_INDEX_FILE=" + *index_file_);
  if (login_path_) spec.env.push_back("PATH=" + *login_path_);
  spec.cwd = cwd;
  return spec;
}

void GitRunner::log_run(const fs::path& cwd, const std::vector<std::string>& args, bool write,
                        Clock::time_point start, int exit_code, std::string_view out,
                        std::string_view err) const {
  // A runner without a log records nothing.
  if (log_) log_->push(op_id_, repo_id_, write, cwd.native(), args, start, exit_code, out, err);
}

Result<Child> GitRunner::start_child(const fs::path& cwd, const std::vector<std::string>& args,
                                     bool write, Clock::time_point start) const {
  // A NUL byte cannot be passed in a C string argument or environment entry, so such a run is
  // refused before anything starts and is not logged.
  const ChildSpec spec = command(cwd, args);
  if (find_nul(spec)) return fail(nul_error());
  auto started = Child::start(spec, children_);
  if (!started) {
    CoreError error = spawn_error(cwd, started.error());
    log_run(cwd, args, write, start, -1, {}, error.message);
    return fail(std::move(error));
  }
  return std::move(*started);
}

Result<GitOutput> GitRunner::run(const fs::path& cwd, const std::vector<std::string>& args,
                                 bool write, std::stop_token cancel) const {
  // A stop that is already set refuses the run before it starts, without a log entry.
  if (stop_ && stop_->is_set()) return fail(stopped_error());
  const auto start = Clock::now();
  // Gathers cancel, the operation's stop and quit onto one descriptor for pump to watch; if that
  // cannot be set up, the run is logged as a failed start with code -1.
  RunWake wake(cancel, stop_.get(), children_->quit_token());
  if (wake.error()) {
    CoreError error = spawn_error(cwd, wake.error());
    log_run(cwd, args, write, start, -1, {}, error.message);
    return fail(std::move(error));
  }
  auto started = start_child(cwd, args, write, start);
  if (!started) return fail(std::move(started.error()));
  Child child = std::move(*started);

  std::string out, err_bytes;
  auto collect = [&](Child::Stream s, std::string_view chunk) {
    (s == Child::Stream::out ? out : err_bytes).append(chunk);
  };
  const std::array<int, 1> wakes = {wake.fd()};

  // A cancelled run is killed and reaped but not logged, since the caller has given it up.
  auto abandon = [&]() -> Result<GitOutput> {
    child.kill_and_reap();
    return fail(cancelled_error());
  };
  auto io_failure = [&]() -> Result<GitOutput> {
    CoreError error = spawn_error(cwd, child.error());
    child.kill_and_reap();
    log_run(cwd, args, write, start, -1, {}, error.message);
    return fail(std::move(error));
  };

  child.end_at_signal(true);
  const Child::Pump result = child.pump(collect, wakes);
  if (result == Child::Pump::failed) return io_failure();
  // A wake that is not a cancel comes from the stop or from quit, and both are handled as a stop
  // below.
  if (result == Child::Pump::woken && wake.cancelled()) return abandon();

  if (result == Child::Pump::orphaned) {
    // Killed from elsewhere while a hook it started runs on: what is left of its group is
    // ended as at a stop, and the run ends now rather than with the hook.
    const StopEnding ending = stop_sequence(child, collect, wake, true);
    if (ending == StopEnding::cancelled) return abandon();
    // Unlike a stop, a run killed from elsewhere keeps the output it had already written.
    if (ending != StopEnding::finished) child.kill_and_reap(std::chrono::milliseconds(0));
    return finish_killed(cwd, args, write, start, std::move(out), utf8::lossy(err_bytes),
                         child.term_signal());
  }

  if (result == Child::Pump::woken) {
    // The operation was stopped: ask git's whole group to end, then insist.
    const StopEnding ending = stop_sequence(child, collect, wake, true);
    if (ending == StopEnding::cancelled) return abandon();
    // When the group did not end within the stop sequence, any partial output is dropped. "fatal:
    // x\n" on standard error is logged as "fatal: x\nStopped.", and blank standard error gives no
    // detail.
    if (ending != StopEnding::finished) {
      out.clear();
      err_bytes.clear();
      child.kill_and_reap(std::chrono::milliseconds(0));
    }
    std::string err = utf8::lossy(err_bytes);
    std::string logged = err.empty() ? "Stopped." : std::string(trim_end(err)) + "\nStopped.";
    log_run(cwd, args, write, start, -1, out, logged);
    return fail(stopped_error(is_blank(err) ? std::nullopt : std::optional<std::string>(err)));
  }

  // A signal from elsewhere after a normal pump still yields output with code -1, not an error.
  if (child.term_signal() != 0) {
    return finish_killed(cwd, args, write, start, std::move(out), utf8::lossy(err_bytes),
                         child.term_signal());
  }
  GitOutput output{std::move(out), utf8::lossy(err_bytes), child.exit_code()};
  log_run(cwd, args, write, start, output.code, output.out, output.err);
  return output;
}

GitOutput GitRunner::finish_killed(const fs::path& cwd, const std::vector<std::string>& args,
                                   bool write, Clock::time_point start, std::string out,
                                   std::string err, int signal) const {
  // Code -1 with the signal set; run_checked turns this into git_killed().
  GitOutput output{std::move(out), std::move(err), -1, signal};
  log_run(cwd, args, write, start, output.code, output.out, output.err);
  // A read that was killed changed nothing; a killed write may have left its work half done.
  if (stop_ && write) stop_->note_killed(signal);
  return output;
}

Result<GitOutput> GitRunner::run_checked(const fs::path& cwd, const std::vector<std::string>& args,
                                         bool write, std::stop_token cancel) const {
  auto output = run(cwd, args, write, cancel);
  if (!output) return output;
  // The signal is checked first because killed output always has code -1.
  if (output->signal != 0) return fail(git_killed(output->signal, output->err));
  if (output->code != 0) return fail(git_failed(args, output->code, output->err));
  return output;
}

Result<std::optional<GitVersion>> GitRunner::git_version(std::stop_token cancel) const {
  // No folder and no operation stop: only the caller's cancel and quit can end this run.
  const ChildSpec spec = command(std::nullopt, {"--version"});
  if (find_nul(spec)) return fail(nul_error());
  RunWake wake(cancel, nullptr, children_->quit_token());
  if (wake.error()) return fail(ErrorCode::io, "could not start git", os_error_text(wake.error()));
  auto started = Child::start(spec, children_);
  if (!started) {
    return fail(ErrorCode::git_not_found, "git was not found on PATH", started.error().message());
  }
  std::string out, err;
  auto collect = [&](Child::Stream s, std::string_view chunk) {
    (s == Child::Stream::out ? out : err).append(chunk);
  };
  const std::array<int, 1> wakes = {wake.fd()};
  const Child::Pump pumped = started->pump(collect, wakes);
  if (pumped == Child::Pump::woken) {
    // Given up by the caller, or the application quits.
    started->kill_and_reap();
    // A cancel gives cancelled_error(); otherwise the application is quitting, which gives
    // stopped_error().
    return fail(wake.cancelled() ? cancelled_error() : stopped_error());
  }
  if (pumped != Child::Pump::finished) {
    // git started, so it was found: reading its output or its exit failed.
    return fail(ErrorCode::io, "could not start git", os_error_text(started->error()));
  }
  // A git that runs but exits non-zero is reported as not found; output that does not read as a
  // version gives none, not an error.
  if (started->exit_code() != 0) {
    return fail(ErrorCode::git_not_found, "git --version failed", utf8::lossy(err));
  }
  return parse_git_version(utf8::lossy(out));
}

// The message is the first non-blank line of standard error, trimmed, with all of it as detail.
// With none, the message is, for example, "git status exited with code 128", where `args` holds
// only the caller's arguments.
CoreError git_failed(const std::vector<std::string>& args, int code, std::string_view err) {
  for (std::string_view line : text::lines(err)) {
    if (!trim(line).empty()) {
      return CoreError::make(ErrorCode::git_failed, std::string(trim(line)), std::string(err));
    }
  }
  const std::string subcommand = args.empty() ? "" : args.front();
  return CoreError::make(ErrorCode::git_failed,
                         "git " + subcommand + " exited with code " + std::to_string(code),
                         std::string(err));
}

CoreError git_killed(int signal, std::string_view err) {
  return CoreError::make(ErrorCode::git_failed, killed_text(signal), std::string(err));
}

CoreError spawn_error(const fs::path& cwd, std::error_code error, std::string_view call) {
  struct stat st;
  // A missing folder, or one that is not a directory, is reported whatever the error was, because
  // a start in a missing folder also fails as not found.
  if (stat(cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return CoreError::make(ErrorCode::path_missing, "folder not found: " + cwd.string());
  }
  // Detail such as "call: No such file or directory (os error 2)", with the call's name only when
  // given.
  std::string detail = os_error_text(error);
  if (!call.empty()) detail = std::string(call) + ": " + detail;
  if (error == std::errc::no_such_file_or_directory) {
    return CoreError::make(ErrorCode::git_not_found, "git was not found on PATH",
                           std::move(detail));
  }
  return CoreError::make(ErrorCode::io, "could not start git", std::move(detail));
}

CoreError nul_error() {
  return CoreError::make(ErrorCode::bad_request,
                         "A text for git holds a NUL byte, which git cannot be given, so "
                         "nothing was run.");
}

CoreError stopped_error(std::optional<std::string> detail) {
  return CoreError::make(ErrorCode::io, "Stopped.", std::move(detail));
}

CoreError cancelled_error() {
  return CoreError::make(ErrorCode::io, "The git run was cancelled.");
}

}  // namespace vyn::git

// Runs git for the whole core. Every child gets the same fixed options, environment, null stdin
// and a process group of its own; every run lands in the command log. A runner is a plain value,
// cheap to copy; copies share the command log, the stop and the set of running children (which
// a quit ends). Safe to use from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/error.h"
#include "core/git/child.h"
#include "core/git/command_log.h"
#include "core/git/stop.h"
#include "core/git/version.h"

namespace vyn::git {

struct GitOutput {
  std::string out;  // standard output, bytes as git wrote them
  std::string err;  // standard error, decoded (invalid UTF-8 replaced)
  int code = 0;     // exit status; -1 when ended by a signal
  int signal = 0;   // the signal that ended git, when one did (not a stop or a time limit)

  // Standard output decoded as UTF-8, invalid sequences replaced.
  std::string text() const;
};

class GitRunner {
 public:
  // A runner with a set of children of its own unless it is given one (the core's creation
  // gives the set it quits).
  explicit GitRunner(std::shared_ptr<CommandLog> log,
                     std::shared_ptr<ChildSet> children = std::make_shared<ChildSet>())
      : log_(std::move(log)), children_(std::move(children)) {}

  GitRunner for_repo(std::uint32_t repo_id) const;
  GitRunner for_op(std::uint64_t op_id, std::shared_ptr<Stop> stop) const;
  GitRunner with_index_file(std::string path) const;
  GitRunner with_login_path(std::optional<std::string> path) const;
  GitRunner with_git_version(std::optional<GitVersion> version) const;

  // The child that a run starts: git, the fixed options, then `args`.
  ChildSpec command(const std::optional<std::filesystem::path>& cwd,
                    const std::vector<std::string>& args) const;

  // Runs git to its end. A non-zero exit is not an error here. A stop request on `cancel`
  // kills git's process group at once, reaps it and logs nothing (the caller gave the run up).
  Result<GitOutput> run(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                        bool write, std::stop_token cancel = {}) const;
  // As run(), but a non-zero exit becomes git_failed().
  Result<GitOutput> run_checked(const std::filesystem::path& cwd,
                                const std::vector<std::string>& args, bool write,
                                std::stop_token cancel = {}) const;

  // Reads both pipes while git runs, keeping bounded tails, handing each chunk of standard
  // error to `progress`, and cuts the run after `no_output_limit` without output, after
  // `total_limit`, or on a stop (`extra_stop` when given, else the runner's own). A cut run is
  // not an error: its output has code -1 and its stderr ends with the explanation line. A stop
  // request on `cancel` kills git at once and logs nothing.
  Result<GitOutput> run_with_progress(const std::filesystem::path& cwd,
                                      const std::vector<std::string>& args, bool write,
                                      const std::function<void(std::string_view)>& progress,
                                      std::shared_ptr<Stop> extra_stop,
                                      std::optional<std::chrono::milliseconds> no_output_limit,
                                      std::chrono::milliseconds total_limit,
                                      std::stop_token cancel = {}) const;
  // Starts git with both output pipes and hands the running child to the caller, who reads it,
  // reaps it and logs the run. Only a failed start is logged here (as a read).
  Result<Child> spawn_stream(const std::filesystem::path& cwd,
                             const std::vector<std::string>& args) const;

  // `git --version`; not logged. None when the output does not read as a version. A stop
  // request on `cancel` kills git at once and gives cancelled_error().
  Result<std::optional<GitVersion>> git_version(std::stop_token cancel = {}) const;

  std::optional<std::uint64_t> op_id() const { return op_id_; }
  std::optional<std::uint32_t> repo_id() const { return repo_id_; }
  const std::optional<std::string>& login_path() const { return login_path_; }
  const std::optional<std::string>& index_file() const { return index_file_; }
  std::optional<GitVersion> version() const { return git_version_; }
  const std::shared_ptr<CommandLog>& log() const { return log_; }
  const std::shared_ptr<Stop>& stop() const { return stop_; }
  // Every git this runner and its copies start, for quitting.
  const std::shared_ptr<ChildSet>& children() const { return children_; }

 private:
  // The streamed runs and the history reader carry out runs of their own through these.
  friend class RunnerAccess;

  // Starts git with both output pipes. A text holding a NUL byte is refused before anything
  // starts; a failed start is logged (as of `start`) and returned as spawn_error().
  Result<Child> start_child(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                            bool write, std::chrono::steady_clock::time_point start) const;

  // The output of a run that `signal` ended from elsewhere, logged, and noted on the
  // operation's stop when the runner has one.
  GitOutput finish_killed(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                          bool write, std::chrono::steady_clock::time_point start,
                          std::string out, std::string err, int signal) const;

  // Appends a record for this runner's ids.
  void log_run(const std::filesystem::path& cwd, const std::vector<std::string>& args, bool write,
               std::chrono::steady_clock::time_point start, int exit_code, std::string_view out,
               std::string_view err) const;

  std::optional<std::uint64_t> op_id_;
  std::optional<std::uint32_t> repo_id_;
  std::optional<std::string> login_path_;
  std::optional<std::string> index_file_;
  std::optional<GitVersion> git_version_;
  std::shared_ptr<CommandLog> log_;
  std::shared_ptr<Stop> stop_;
  std::shared_ptr<ChildSet> children_;
};

// The error for a git run that exited non-zero.
CoreError git_failed(const std::vector<std::string>& args, int code, std::string_view err);
// The error for a git run that a signal from elsewhere ended: "git was stopped by a signal
// (killed)", git's standard error as detail.
CoreError git_killed(int signal, std::string_view err);
// The error for a git that failed to start, or whose output or exit could not be collected;
// `call` names the system call that failed, when known.
CoreError spawn_error(const std::filesystem::path& cwd, std::error_code error,
                      std::string_view call = {});
inline CoreError spawn_error(const std::filesystem::path& cwd, const StartError& error) {
  return spawn_error(cwd, error.code, error.call);
}
// The refusal of a run whose argument or environment holds a NUL byte.
CoreError nul_error();
// "Stopped." (code io), optionally with git's standard error as detail.
CoreError stopped_error(std::optional<std::string> detail = std::nullopt);
// The error a run gives when its caller cancelled it (never shown: the caller dropped the run).
CoreError cancelled_error();

}  // namespace vyn::git

/*
 * Keeps the launcher's environment and the shadow check's last answer behind one mutex, and builds
 * CliStatus from them. start stores the shell, then runs refresh_shadow on a detached thread that
 * holds the Launcher through shared_from_this, so the object must be owned by a shared_ptr. Each
 * check takes a number under the lock, then runs without it. Its answer is stored only if no
 * later-numbered check has already stored one. install and uninstall copy what they need under the
 * lock, do the file work without it, then run a check on their own thread before reporting status.
 */
#include "core/cli/launcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "core/cli/files.h"
#include "core/cli/folders.h"
#include "core/cli/script.h"
#include "core/utf8.h"

namespace vyn::cli {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string text_of(const fs::path& path) { return utf8::lossy(path.native()); }

// It is called with the mutex held from status(), and both installed and candidates judge by
// env.path.
CliStatus status_of(const LauncherEnv& env, const std::optional<std::string>& shadowed_by) {
  CliStatus status;
  if (auto found = installed(env.path)) status.installed = text_of(*found);
  status.shadowed_by = shadowed_by;
  for (const auto& folder : candidates(env.path, env.home)) status.candidates.push_back(text_of(folder));
  return status;
}

// The script would start nothing: the program given at creation is not an executable file (the
// development server names the desktop program of its build, which may not be built).
std::optional<CoreError> missing_program(const fs::path& program) {
  // stat follows links, so a link to an executable regular file passes; an empty path always fails
  // and its error has no detail line.
  struct stat st;
  if (!program.empty() && ::stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      ::access(program.c_str(), X_OK) == 0) {
    return std::nullopt;
  }
  return CoreError::make(
      ErrorCode::bad_request,
      "The vyn command starts the desktop program, and there is none beside this server. Build "
      "it (the vyn target, in the same build folder) and install the command again.",
      program.empty() ? std::nullopt : std::optional<std::string>(text_of(program) + " is missing."));
}

}  // namespace

LauncherEnv env_paths(const std::optional<std::string>& login_path) {
  LauncherEnv out;
  // A known login PATH wins even when it is empty; only without one is the process's PATH used.
  out.path = login_path ? *login_path : env("PATH").value_or("");
  if (auto home = env("HOME"); home && !home->empty()) out.home = fs::path(*home);
  // The script starts this very program; without it an installed command could only fail.
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // When /proc/self/exe cannot be read, program stays unset, and install then skips the
  // missing-program check.
  if (!ec && !self.empty()) out.program = std::move(self);
  return out;
}

std::optional<fs::path> login_shell() {
  auto shell = env("SHELL");
  if (!shell || shell->empty()) return std::nullopt;
  return fs::path(*shell);
}

void Launcher::start(std::optional<fs::path> shell, std::optional<std::string> path,
                     std::optional<fs::path> home) {
  {
    std::lock_guard lock(mutex_);
    env_.shell = std::move(shell);
    // A PATH or home that is not given keeps the value already stored.
    if (path) env_.path = std::move(*path);
    if (home) env_.home = std::move(*home);
  }
  try {
    std::thread([self = shared_from_this()] {
      try {
        self->refresh_shadow();
      } catch (...) {
        // A check that fails leaves the last answer in place; nobody waits for this thread.
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the check is skipped; the status then just lacks the shadow answer.
  }
}

void Launcher::refresh_shadow() {
  std::uint64_t number;
  fs::path shell;
  {
    std::lock_guard lock(mutex_);
    // The number is taken before the shell test, so a check with no shell still counts as
    // requested but never raises applied_.
    number = ++requested_;
    if (!env_.shell) return;
    shell = *env_.shell;
  }
  std::optional<std::string> answer = shadowed_by(shell, children_, shadow_limit_);
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    // Example: checks 1 and 2 start, check 2 finishes first and sets applied_ to 2; when check 1
    // finishes, 2 >= 1, so its answer is dropped.
    if (applied_ >= number) return;  // a later check already stored its answer
    changed = shadowed_by_ != answer;
    shadowed_by_ = std::move(answer);
    applied_ = number;
  }
  if (changed) {
    try {
      // status() takes the mutex again, so the event carries the state at emit time, which may
      // already include later changes.
      sink_->emit("cli-changed", to_value(status()));
    } catch (const std::exception&) {
      // A status that cannot be written is not sent.
    }
  }
}

CliStatus Launcher::status() const {
  std::lock_guard lock(mutex_);
  return status_of(env_, shadowed_by_);
}

void Launcher::set_program(fs::path program) {
  std::lock_guard lock(mutex_);
  env_.program = std::move(program);
}

Result<CliStatus> Launcher::install(const std::string& folder) {
  std::vector<fs::path> allowed;
  std::optional<fs::path> program;
  {
    std::lock_guard lock(mutex_);
    // The allowed folders and the program are read under the same lock, so both reflect one
    // environment.
    allowed = candidates(env_.path, env_.home);
    program = env_.program;
  }
  // With no program known, the check is skipped and the script is written with no program.
  if (program) {
    if (auto missing = missing_program(*program)) return std::unexpected(std::move(*missing));
  }
  const fs::path chosen(folder);
  // The requested folder is matched by components, so "/usr/local//bin" is accepted where
  // "/usr/local/bin" is a candidate.
  if (std::none_of(allowed.begin(), allowed.end(),
                   [&](const fs::path& c) { return same_folder(c, chosen); })) {
    return fail(ErrorCode::bad_request,
                folder + " is not a folder the vyn command can go in (on your PATH and writable)");
  }
  auto written = cli::install(chosen, launcher_script(kLauncherVersion, program));
  if (!written) return std::unexpected(std::move(written.error()));
  // The check runs on this thread so that the returned status already holds its answer for the new
  // launcher.
  refresh_shadow();
  return status();
}

Result<UninstallReply> Launcher::uninstall() {
  std::string path;
  {
    std::lock_guard lock(mutex_);
    path = env_.path;
  }
  // Removal uses the copied PATH, so a concurrent start that changes it does not affect this call.
  auto removed = cli::uninstall(path);
  if (!removed) return std::unexpected(std::move(removed.error()));
  refresh_shadow();
  UninstallReply reply;
  reply.status = status();
  for (const auto& file : *removed) reply.removed.push_back(text_of(file));
  return reply;
}

std::uint64_t Launcher::checks_requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

std::uint64_t Launcher::checks_applied() const {
  std::lock_guard lock(mutex_);
  return applied_;
}

}  // namespace vyn::cli

/*
 * Finds a working git at start-up. detect_git looks up the login shell's PATH on the blocking
 * pool. probe_git then runs `git --version` with that PATH and falls back to the process's own
 * PATH. Each probe is cut off at a limit, and a git that timed out on the login PATH is not waited
 * for again when both PATHs lead to the same file.
 */
#include "core/startup/detect_git.h"

#include <sys/stat.h>

#include <cstdlib>

#include "core/git/child.h"
#include "core/git/login_path.h"
#include "core/repo/time_limit.h"
#include "core/rt/blocking_pool.h"

namespace vyn::startup {
namespace {

CoreError version_probe_unanswered(std::chrono::milliseconds limit) {
  // Truncated to whole seconds: the default 10000 ms reads "10 s", and 1500 ms would read "1 s".
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return CoreError::make(ErrorCode::git_not_found,
                         "git did not answer `git --version` within " + std::to_string(secs) +
                             " s",
                         "The git found on PATH was stopped. It may be a wrapper that waits for "
                         "something; check what `git` runs in a terminal.");
}

struct Probed {
  Result<std::optional<git::GitVersion>> version;
  bool unanswered = false;  // git started and was stopped at the limit
};

Probed probe(const git::GitRunner& runner, std::chrono::milliseconds limit) {
  auto limited = repo::run_limited(limit, [&](std::stop_token st) { return runner.git_version(st); });
  // A timed-out run becomes the not-found error and is flagged, so probe_git can skip a second
  // identical wait.
  if (limited.timed_out) return {fail(version_probe_unanswered(limit)), true};
  return {std::move(limited.value), false};
}

// Whether `git` on the two PATHs is one program (one file, whatever links lead to it).
bool same_git(std::string_view login_path, std::optional<std::string_view> own_path) {
  const auto first = git::find_on_path("git", login_path);
  const auto second = git::find_on_path("git", own_path);
  // If either PATH has no git, the two cannot be the same, and the fallback probe runs.
  if (!first || !second) return false;
  struct stat a {}, b {};
  // stat follows links, so device and inode identify the final file; two symlinks to one binary
  // compare equal.
  return ::stat(first->c_str(), &a) == 0 && ::stat(second->c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

Result<std::optional<git::GitVersion>> probe_git_version(const git::GitRunner& runner,
                                                         std::chrono::milliseconds limit) {
  return probe(runner, limit).version;
}

Result<git::GitRunner> probe_git(const git::GitRunner& base,
                                 const std::optional<std::string>& login_path,
                                 std::chrono::milliseconds limit) {
  if (login_path) {
    const git::GitRunner with_login = base.with_login_path(login_path);
    Probed first = probe(with_login, limit);
    // On success the returned runner keeps the login PATH.
    if (first.version) return with_login.with_git_version(*first.version);
    const char* own = std::getenv("PATH");
    if (first.unanswered &&
        same_git(*login_path, own ? std::optional<std::string_view>(own) : std::nullopt)) {
      // The same git would hang again: one wait is enough.
      return fail(std::move(first.version.error()));
    }
  }
  // Reached when there is no login PATH, when the login probe failed, or when the process's git is
  // a different file; this probe's error is the one returned.
  auto version = probe(base, limit).version;
  if (!version) return fail(std::move(version.error()));
  return base.with_git_version(*version);
}

Result<git::GitRunner> detect_git(std::shared_ptr<git::CommandLog> log,
                                  std::shared_ptr<git::ChildSet> children,
                                  std::chrono::milliseconds limit) {
  std::optional<std::string> login_path;
  try {
    // get() blocks until the lookup ends and rethrows anything it threw, which the catch absorbs.
    login_path =
        rt::BlockingPool::shared().submit([&children] { return git::login_path(children); }).get();
  } catch (...) {
    // A failed lookup is the same as no login PATH.
  }
  return probe_git(git::GitRunner(std::move(log), std::move(children)), login_path, limit);
}

}  // namespace vyn::startup

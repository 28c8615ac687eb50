#include "core/startup/detect_git.h"

#include "core/git/login_path.h"
#include "core/repo/time_limit.h"
#include "core/rt/blocking_pool.h"

namespace vyn::startup {
namespace {

CoreError version_probe_unanswered(std::chrono::milliseconds limit) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return CoreError::make(ErrorCode::git_not_found,
                         "git did not answer `git --version` within " + std::to_string(secs) +
                             " s",
                         "The git found on PATH was stopped. It may be a wrapper that waits for "
                         "something; check what `git` runs in a terminal.");
}

}  // namespace

Result<std::optional<git::GitVersion>> probe_git_version(const git::GitRunner& runner,
                                                         std::chrono::milliseconds limit) {
  auto limited = repo::run_limited(limit, [&](std::stop_token st) { return runner.git_version(st); });
  if (limited.timed_out) return fail(version_probe_unanswered(limit));
  return std::move(limited.value);
}

Result<git::GitRunner> detect_git(std::shared_ptr<git::CommandLog> log,
                                  std::shared_ptr<git::ChildSet> children,
                                  std::chrono::milliseconds limit) {
  std::optional<std::string> login_path;
  try {
    login_path =
        rt::BlockingPool::shared().submit([&children] { return git::login_path(children); }).get();
  } catch (...) {
    // A failed lookup is the same as no login PATH.
  }

  git::GitRunner runner(std::move(log), std::move(children));
  if (login_path) {
    const git::GitRunner with_login = runner.with_login_path(login_path);
    if (auto version = probe_git_version(with_login, limit)) {
      return with_login.with_git_version(*version);
    }
  }
  auto version = probe_git_version(runner, limit);
  if (!version) return fail(std::move(version.error()));
  return runner.with_git_version(*version);
}

}  // namespace vyn::startup

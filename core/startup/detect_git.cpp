#include "core/startup/detect_git.h"

#include "core/git/login_path.h"
#include "core/rt/blocking_pool.h"

namespace vyn::startup {

Result<git::GitRunner> detect_git(std::shared_ptr<git::CommandLog> log,
                                  std::shared_ptr<git::ChildSet> children) {
  std::optional<std::string> login_path;
  try {
    login_path = rt::BlockingPool::shared().submit([] { return git::login_path(); }).get();
  } catch (...) {
    // A failed lookup is the same as no login PATH.
  }

  git::GitRunner runner(std::move(log), std::move(children));
  if (login_path) {
    const git::GitRunner with_login = runner.with_login_path(login_path);
    if (auto version = with_login.git_version()) return with_login.with_git_version(*version);
  }
  auto version = runner.git_version();
  if (!version) return fail(std::move(version.error()));
  return runner.with_git_version(*version);
}

}  // namespace vyn::startup

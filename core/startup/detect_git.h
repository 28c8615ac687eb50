// Finding git at start-up: with the login shell's PATH first, then with the process's own.
// Blocks for the login PATH lookup and up to two `git --version` runs; call off any UI thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/git/command_log.h"
#include "core/git/runner.h"

namespace vyn::startup {

// How long `git --version` may take. A git that does not answer by then (a wrapper waiting for
// input, a hung network mount) is stopped: the core is made without it and says why, instead
// of every command waiting for it.
inline constexpr std::chrono::milliseconds kVersionProbeLimit{10000};

// The runner every later git run starts from, carrying the login PATH when git was found with
// it and git's version; or the error of the last probe. The probes and every later run are
// children of `children`.
Result<git::GitRunner> detect_git(
    std::shared_ptr<git::CommandLog> log,
    std::shared_ptr<git::ChildSet> children = std::make_shared<git::ChildSet>(),
    std::chrono::milliseconds limit = kVersionProbeLimit);

// detect_git() once the login PATH is known: `base` (no login PATH of its own) probed with
// `login_path` first, when there is one, then as it is. A git that did not answer on the login
// PATH is not waited for a second time when the process's PATH leads to the same program.
Result<git::GitRunner> probe_git(const git::GitRunner& base,
                                 const std::optional<std::string>& login_path,
                                 std::chrono::milliseconds limit);

// `git --version` through `runner`, stopped after `limit` with "git did not answer `git
// --version` within N s".
Result<std::optional<git::GitVersion>> probe_git_version(const git::GitRunner& runner,
                                                         std::chrono::milliseconds limit);

}  // namespace vyn::startup

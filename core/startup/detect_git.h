// Finding git at start-up: with the login shell's PATH first, then with the process's own.
// Blocks for the login PATH lookup and up to two `git --version` runs; call off any UI thread.
#pragma once

#include <memory>

#include "core/error.h"
#include "core/git/command_log.h"
#include "core/git/runner.h"

namespace vyn::startup {

// The runner every later git run starts from, carrying the login PATH when git was found with
// it and git's version; or the error of the last probe. The probes and every later run are
// children of `children`.
Result<git::GitRunner> detect_git(
    std::shared_ptr<git::CommandLog> log,
    std::shared_ptr<git::ChildSet> children = std::make_shared<git::ChildSet>());

}  // namespace vyn::startup

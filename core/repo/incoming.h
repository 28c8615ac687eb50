// The name of the incoming side of a stopped merge or rebase, kept with the repository so that
// the in-progress banner can call it what the user picked rather than by a ref that happens to
// point at the commit. Safe from any thread.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/git/runner.h"

namespace vyn::repo {

class Repo;

// Called by the merge and rebase operations once git stopped with the operation in progress:
// when git's state files in `cwd` name an incoming commit, the repository's incoming name
// becomes {that commit, name}. No state files or no incoming commit leave it as it was; an
// error means git could not be run.
Result<void> remember_incoming(Repo& repo, const git::GitRunner& runner,
                               const std::filesystem::path& cwd, const std::string& name);

}  // namespace vyn::repo

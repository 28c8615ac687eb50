// Checks on names users type: whether a new branch or tag name is one git accepts and reads as
// meant, and the folder name proposed for a branch's new worktree. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace vyn::git::names {

// Success, or a bad_name error "{name} can't be a {kind} name: {reason}." that says why git
// would refuse or misread `name`. `kind` is "branch" or "tag".
Result<void> check_ref_name(std::string_view kind, std::string_view name);

// A non-empty folder name made of letters, digits, "-", "." and "_" for `branch`, never one of
// the device names Windows reserves.
std::string branch_slug(std::string_view branch);

}  // namespace vyn::git::names

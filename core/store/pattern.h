// The two checks of the worktree location pattern, shared by loading and by the settings
// change. Pure functions.
#pragma once

#include <string_view>

namespace vyn::store {

// The pattern holds "{branch}", so that each branch gets a folder of its own.
bool has_branch_placeholder(std::string_view pattern);
// The pattern, filled in for a repository at r/repo, lands inside r/repo.
bool pattern_inside_repo(std::string_view pattern);
// Both checks pass.
bool pattern_accepted(std::string_view pattern);

}  // namespace vyn::store

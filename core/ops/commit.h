// The commit module's shared judgements over a status read: which entries the user ticked and
// which ticked files still conflict. Pure functions.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/git/status.h"

namespace vyn::ops::commit {

using Ticked = std::set<std::string, std::less<>>;

// The entry's path, or the path it was renamed or copied from, is ticked.
bool is_ticked(const git::status::FileEntry& entry, const Ticked& ticked);

// The paths of the conflicted entries, in status order: all of them without a ticked set; the
// ticked ones with a set (an empty set keeps nothing).
std::vector<std::string> ticked_conflicts(const std::vector<git::status::FileEntry>& entries,
                                          const std::optional<Ticked>& ticked);

}  // namespace vyn::ops::commit

namespace vyn::ops::commit {

// The commit request's own checks: something ticked, a message, paths inside the worktree.
Result<void> check_request(const std::vector<std::string>& paths, std::string_view message);

}  // namespace vyn::ops::commit

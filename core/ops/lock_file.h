// The wording of a lock file of git's that is in the way. git makes "{file}.lock" before it
// changes a file and removes it when done; a git that stopped half-way (killed, crashed) leaves
// it behind, and then trying again never helps: it stays until someone deletes it. Pure
// functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vyn::ops::explain {

// The lock file git names when it cannot make it ("Unable to create '{path}': File exists."),
// or none when `line` says no such thing.
std::optional<std::string> lock_in_the_way(std::string_view line);

// The sentence for the lock file at `path` being in the way.
std::string lock_held(std::string_view path);

}  // namespace vyn::ops::explain

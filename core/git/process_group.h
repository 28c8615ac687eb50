// What is left of a process group once its leader, git, has been signalled.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace vyn::git {

// How often the group is looked at while something of it is still going: reading /proc costs
// little, and a run's end waits on it.
inline constexpr std::chrono::milliseconds kGroupLook{10};

// Whether a live process other than the leader `group` itself belongs to process group `group`.
// Read from /proc: a signal cannot tell, since the leader is kept as a zombie (which signals
// reach) for as long as the group is looked at.
bool others_in_group(pid_t group);

// Waits until nothing but the leader is left of `group`, or until `until`. The leader must stay
// unreaped meanwhile, so that the group id cannot pass to somebody else's processes.
void await_group_gone(pid_t group, std::chrono::steady_clock::time_point until);

}  // namespace vyn::git

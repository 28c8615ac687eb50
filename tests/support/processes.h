// Looking at processes from tests: whether one still runs, and the pid a script wrote down.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace vyn::testing {

// Not gone yet. A child of this process is gone once reaped (a zombie of ours still counts as
// alive); any other process once it has exited, since orphans may wait a while to be reaped
// by init.
bool alive(pid_t pid);
// Waits for a script to write its pid into `file` (its way of saying it is ready), up to
// kReadyLimit; -1 when it never does.
pid_t read_pid(const std::filesystem::path& file);

}  // namespace vyn::testing

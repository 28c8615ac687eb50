// Files and folders that a process names after its own pid, so that the next start can tell
// what a crash left behind from what a live process is still working on. Pure apart from the
// one signal-0 probe; safe from any thread.
#pragma once

#include <string_view>

namespace vyn {

// `digits` is the decimal pid of another process that no longer runs. A live process, this
// process itself, and any text that is not a plain pid are not gone.
bool owner_gone(std::string_view digits);

}  // namespace vyn

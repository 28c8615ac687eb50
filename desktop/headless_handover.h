// A launch without a display can still hand its folders to an instance that runs on the same
// session bus: only the first instance needs a display. Blocks until the running instance has
// taken the arguments; main thread, before any GTK call.
#pragma once

#include <optional>
#include <string_view>

namespace vyn::desktop {

// Hands the arguments (program first) and working folder to the running instance named
// `application_id` and returns the exit status it answers; none when no instance runs (or no
// session bus is reachable), so that this process would be the first.
std::optional<int> hand_over_to_running_instance(std::string_view application_id, int argc,
                                                 char** argv);

}  // namespace vyn::desktop

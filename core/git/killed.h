// The wording of a git that a signal from elsewhere ended (the system's memory killer, a user's
// kill): not a failure git reported, so git has said nothing of it. Pure; safe from any thread.
#pragma once

#include <string>

namespace vyn::git {

// "git was stopped by a signal (killed)", with the system's name of `signal` in lower case.
std::string killed_text(int signal);

}  // namespace vyn::git

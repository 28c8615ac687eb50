// Handing work back to the GTK main loop from any thread. The main loop never waits for a
// worker; workers come back through here.
#pragma once

#include <functional>

namespace vyn::desktop {

// Runs `work` on the main loop later (never inline, even when called there).
void post_to_main(std::function<void()> work);

// Runs `work` on a new detached thread of its own: a call may wait long (an operation), and a
// bounded pool shared with the work it waits for could deadlock.
// False when no thread could be started (the work did not run).
bool run_on_worker(std::function<void()> work);

}  // namespace vyn::desktop

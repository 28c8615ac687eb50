// The program's start-up around the shell: the context built on a thread of its own, the
// display, the application and its event loop. Start-up failures end the process with exit
// status 101 and one line on standard error.
#pragma once

#include "desktop/asset.h"
#include "desktop/backend.h"

namespace vyn::desktop {

inline constexpr int kStartupFailure = 101;

// Does not return while the application runs; returns the process's exit status.
int run(int argc, char** argv, AssetTable assets, BackendFactory make_backend);

}  // namespace vyn::desktop

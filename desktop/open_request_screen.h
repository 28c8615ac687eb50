// Open requests that arrive over the session bus carry URLs, but GIO turns them into files
// before the shell sees them and drops a file URL's host on the way: "file://otherhost/x"
// would become the local folder "/x". This screen reads each request before GIO does and
// takes out every URL that is not a file URL of this machine. Install once per application,
// on the main thread; the screen itself runs on GIO's bus thread and touches nothing shared.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

namespace vyn::desktop {

// The URLs a request keeps: file URLs with no host or the host "localhost" (as
// `file_url_path` reads them), in order.
std::vector<std::string> local_file_urls(const std::vector<std::string>& urls);

// A screen at work: the bus connection it filters (held) and its filter's id. Empty when the
// application had no connection of its own (a second launch, or before registration).
struct OpenRequestScreen {
  GDBusConnection* bus = nullptr;
  guint filter = 0;
};

// Screens the open requests that reach `app` over its bus connection; call while `app` is
// registered.
OpenRequestScreen screen_open_requests(GApplication* app);
// Ends the screen and empties it; does nothing to an empty one. Needs nothing of the
// application, which may be unregistered by then (once its main loop has returned).
void stop_screening_open_requests(OpenRequestScreen& screen);

}  // namespace vyn::desktop

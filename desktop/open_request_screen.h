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

// Screens the open requests that reach `app` over its bus connection; returns the filter's id
// (0 when the application has no connection) for `stop_screening_open_requests`.
guint screen_open_requests(GApplication* app);
void stop_screening_open_requests(GApplication* app, guint id);

}  // namespace vyn::desktop

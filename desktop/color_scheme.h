// Keeps the application's light/dark preference, and with it the page's
// `prefers-color-scheme`, in step with the desktop's, as the settings portal reports it.
// Main thread only; without a portal nothing changes.
#pragma once

namespace vyn::desktop {

void follow_desktop_color_scheme();

}  // namespace vyn::desktop

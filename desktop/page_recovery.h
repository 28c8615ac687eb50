// Brings the page back after WebKit's web process ends (a crash, an out-of-memory kill): the
// core and its open repositories live on in this process, so a reload shows the same tabs.
// When the page ends again soon after a reload, a plain message with a reload action is shown
// above the page instead, so that a page that cannot live does not reload in a loop.
// Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vyn::desktop {

// A page that ends again within this time of being reloaded is not reloaded by itself: loading
// the page and its first rows takes a few seconds, so a page that dies on load repeats faster.
inline constexpr gint64 kQuickRepeatMicroseconds = 20 * G_USEC_PER_SEC;

inline constexpr const char* kPageStoppedAgainText =
    "The page stopped unexpectedly again. Your repositories are still open.";
inline constexpr const char* kReloadLabel = "Reload";

// Makes the box that holds `view` and the message; the window holds the box. The recovery's
// state lives as long as the box.
GtkWidget* recovering_page_box(WebKitWebView* view);

// The message shown when the page ended twice in a short time (hidden otherwise); for tests.
GtkInfoBar* page_stopped_message(GtkWidget* box);

// For tests that end the page more than once in a process: the next end counts as the first.
void forget_page_reloads(GtkWidget* box);

}  // namespace vyn::desktop

// Keeps the application's light/dark preference (the window's own title bar and menus, and
// the page's `prefers-color-scheme`) in step with the page's theme setting: "light" and "dark"
// hold whatever the desktop prefers; "system" follows the desktop's preference, as the
// settings portal reports it. Main thread only; without a portal "system" means light.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <gdk/gdk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace vyn::desktop {

// The page's own background in each theme (`--bg` in the front end's styles.css).
inline constexpr GdkRGBA kLightPageBackground{0xfb / 255.0, 0xfb / 255.0, 0xfc / 255.0, 1.0};
inline constexpr GdkRGBA kDarkPageBackground{0x17 / 255.0, 0x18 / 255.0, 0x1c / 255.0, 1.0};

// Starts listening to the desktop's preference.
void follow_desktop_color_scheme();

// Gives `view` the page's background of the theme in effect, now and at every change of it:
// WebKit fills the view with it until the page paints (at launch and at every reload), which
// is white otherwise.
void paint_page_background(WebKitWebView* view);

// The page's theme setting ("system", "light" or "dark"); any other text counts as "system".
void follow_theme_setting(std::string_view setting);

// The theme setting a bridge reply carries, when it carries one: the settings of
// update_settings and get_app_state, and "system" after reset_settings (the defaults).
// Whether replies of `cmd` may carry the theme setting.
bool carries_theme(std::string_view cmd);

std::optional<std::string> theme_in_reply(std::string_view cmd, const nlohmann::json& envelope);

}  // namespace vyn::desktop

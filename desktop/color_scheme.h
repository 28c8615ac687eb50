// Keeps the application's light/dark preference (the window's own title bar and menus, and
// the page's `prefers-color-scheme`) in step with the page's theme setting: "light" and "dark"
// hold whatever the desktop prefers; "system" follows the desktop's preference, as the
// settings portal reports it. Main thread only; without a portal "system" means light.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vyn::desktop {

// Starts listening to the desktop's preference.
void follow_desktop_color_scheme();

// The page's theme setting ("system", "light" or "dark"); any other text counts as "system".
void follow_theme_setting(std::string_view setting);

// The theme setting a bridge reply carries, when it carries one: the settings of
// update_settings and get_app_state, and "system" after reset_settings (the defaults).
// Whether replies of `cmd` may carry the theme setting.
bool carries_theme(std::string_view cmd);

std::optional<std::string> theme_in_reply(std::string_view cmd, const nlohmann::json& envelope);

}  // namespace vyn::desktop

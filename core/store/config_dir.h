// Where the configuration folder is: VYN_CONFIG_DIR when set and not empty (taken as given),
// else the application's folder under $XDG_CONFIG_HOME (or ~/.config), into which the settings
// of the older folder beside it are copied once. Reads the environment; call once at start-up.
#pragma once

#include <filesystem>

#include "core/error.h"

namespace vyn::store {

// The per-user folder without migration: $XDG_CONFIG_HOME (absolute) or $HOME/.config, joined
// with `id`. io "Could not find the app's config folder" when neither can be had.
Result<std::filesystem::path> user_config_folder(std::string_view id);

// The configuration folder. A failed migration is told on standard error and does not stop it.
Result<std::filesystem::path> resolve_config_dir();

}  // namespace vyn::store

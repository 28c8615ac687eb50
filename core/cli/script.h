// The `vyn` shell launcher script that the application installs on the user's PATH. Pure.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::cli {

inline constexpr std::string_view kCommandName = "vyn";
inline constexpr std::string_view kLauncherVersion = "0.1.0";
// The second line of every script the application writes; it replaces or removes only files
// that carry it.
inline constexpr std::string_view kMarkerText = "vyn launcher, installed by vyn ";

// The script for `version`, starting `program` (the application's own executable). Without a
// program the script tells the user to install the command again.
std::string launcher_script(std::string_view version,
                            const std::optional<std::filesystem::path>& program);

}  // namespace vyn::cli

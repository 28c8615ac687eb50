// The folder asked for at launch: the program's first argument, else VYN_OPEN, whichever
// names an existing directory. Reads the file system only.
#pragma once

#include <filesystem>
#include <optional>

namespace vyn::startup {

// The first candidate that is present and names a directory (links followed), exactly as
// given: a relative path stays relative. An empty text names nothing.
std::optional<std::filesystem::path> launch_path(
    const std::optional<std::filesystem::path>& first,
    const std::optional<std::filesystem::path>& second);

// VYN_OPEN when set (it may be empty).
std::optional<std::filesystem::path> launch_path_from_env();

}  // namespace vyn::startup

// The folder asked for at launch: the program's first argument, else VYN_OPEN, whichever
// names an existing directory; and what to tell when the one asked for does not. Reads the
// file system only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vyn::startup {

// The first candidate that is present and names a directory (links followed), exactly as
// given: a relative path stays relative. An empty text names nothing.
std::optional<std::filesystem::path> launch_path(
    const std::optional<std::filesystem::path>& first,
    const std::optional<std::filesystem::path>& second);

// Why the folder asked for at launch is not opened: the first candidate given (a text that is
// not empty), when it names no directory. "Folder not found: {path}" when nothing is there, or
// "{path} is not a folder." for anything else; the path as given. None when it names one.
std::optional<std::string> launch_problem(const std::optional<std::filesystem::path>& first,
                                          const std::optional<std::filesystem::path>& second);

// VYN_OPEN when set (it may be empty).
std::optional<std::filesystem::path> launch_path_from_env();

}  // namespace vyn::startup

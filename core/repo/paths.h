// Path helpers of the repository model: canonical forms, path equality that ignores spelling
// differences, and display texts. Pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace vyn::repo {

// The real path when it exists; else the real parent joined with a plain last name when the
// parent exists; else the path unchanged. Never fails.
std::filesystem::path canonical(const std::filesystem::path& path);

// Equal when byte-equal, or equal component by component (repeated and trailing separators and
// "." components other than a leading one do not count).
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether the path names a directory (symbolic links followed). A NUL ends the text the system
// sees, so a path holding one is no directory.
bool is_directory(const std::string& path);

// The path as text: its bytes unchanged, so that the text leads back to the same folder even
// when the name is not UTF-8. Shown lossily: the JSON writers replace invalid UTF-8 by U+FFFD.
std::string path_string(const std::filesystem::path& path);

// "{} s" with whole seconds when there is at least one, else "{} ms".
std::string seconds(std::chrono::milliseconds duration);

}  // namespace vyn::repo

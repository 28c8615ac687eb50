// The PATH of the user's login shell, found once per process and handed to every git child,
// and the helper that runs a program through a login shell under a hard time limit.
// Thread-safe: the process-wide value is filled exactly once; concurrent callers wait for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::git {

inline constexpr std::string_view kPathMarker = "__VYN_PATH__";

// Starts the lookup on a thread of its own unless the value is already known or being found.
void prefetch_login_path();
// The login PATH, waiting for (or running) the one lookup of this process.
std::optional<std::string> login_path();
// Asks $SHELL (as a login shell) for its PATH; none on any failure.
std::optional<std::string> resolve_login_path();

// How much output a shell run keeps: past the first marker when one is given, else from the
// start. Enough for the markers and any PATH; a profile that prints without end is cut here.
inline constexpr std::size_t kShellOutputWindow = 64 * 1024;

// Runs `program args…` in a session of its own with stdin and stderr on the null device and
// returns its standard output, or none when it fails to start, exits non-zero or is ended by a
// signal, outlives `limit` (its whole group is killed), or its output does not end in time.
// Only a bounded window of the output is kept: with a `marker`, what came before its first
// occurrence is dropped as it is read, and at most kShellOutputWindow bytes after the marker
// are kept (the result starts with the marker); without one, the first kShellOutputWindow bytes.
std::optional<std::string> shell_output(const std::string& program,
                                        const std::vector<std::string>& args,
                                        std::chrono::nanoseconds limit,
                                        std::string_view marker = {});

// The bytes between the first occurrence of `marker` and the next one. `marker` is not empty.
std::optional<std::string_view> between_markers(std::string_view bytes, std::string_view marker);

}  // namespace vyn::git

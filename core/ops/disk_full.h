// git's word that the disk is full, said as the app says it of its own writes ("Could not
// write {path}" and the system's text), not in git's words of the moment ("Out of diskspace",
// "No space left on device"). Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vyn::ops::explain {

// The sentence for git's output `text` when a line of it says the disk is full: the file git
// names on that line, when it names one. None when no line says so.
std::optional<std::string> disk_full(std::string_view text);

}  // namespace vyn::ops::explain

// The line of a failed git run's output that says what went wrong, picked from among the
// progress, hints and remote chatter around it. Pure function; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vyn::ops::explain {

// The line of a failed network command's (cleaned) output that says what went wrong: a
// rejected ref, else git's error or fatal line, else what the remote said, else the first line
// that is not progress; none when every line is progress or blank.
std::optional<std::string> failure_line(std::string_view text);

}  // namespace vyn::ops::explain

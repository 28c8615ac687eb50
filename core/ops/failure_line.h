// The line of a failed git run's output that says what went wrong, picked from among the
// progress, hints and remote chatter around it. git wraps a long message over lines; the line
// picked carries the lines that continue its sentence. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::ops::explain {

// The line of a failed command's (cleaned) output that says what went wrong: a rejected ref,
// else git's error or fatal line, else what the remote said, else the first line that is not
// progress; none when every line is progress or blank. Trimmed; a message git wrapped is joined
// back into one line.
std::optional<std::string> failure_line(std::string_view text);

// The message of a failed command that no rule knows: the failure line of its detail text, else
// the generic wording of git::git_failed.
std::string failure_message(const std::vector<std::string>& args, int code,
                            std::string_view detail);

// git's first "error:" or "fatal:" line, trimmed and joined with the lines git wrapped it onto;
// none without one.
std::optional<std::string> error_line(std::string_view text);

}  // namespace vyn::ops::explain

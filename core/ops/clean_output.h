// What a terminal shows of git's output. git redraws its progress lines with carriage returns and
// may colour what a remote says with escape sequences; the texts shown to the user keep neither.
// Pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace vyn::ops {

// `text` as a terminal would show it: of each line's carriage-return redraws only the last state,
// and no escape sequences. A line feed ends a line; a carriage return with nothing after it on its
// line leaves the line as it was.
std::string clean_output(std::string_view text);

}  // namespace vyn::ops

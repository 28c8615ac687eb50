// The wording of durations, and of the line a streamed run appends when a time limit or a stop
// cut it. Pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <string>

#include "core/git/stream.h"

namespace vyn::ops::explain {

// "{} h", "{} min", "{} s" or "{} ms": the largest unit that states the duration exactly.
std::string duration_text(std::chrono::nanoseconds duration);

// The line for a cut run, ending in a line feed: the total limit, the no-output limit (each with
// the limit as a duration), or a stop (any other reason; the limit is not read).
std::string timed_out(const git::Cut& cut);

}  // namespace vyn::ops::explain

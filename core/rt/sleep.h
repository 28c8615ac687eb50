// A sleep that a stop request cuts short. Safe from any thread.
#pragma once

#include <chrono>
#include <stop_token>

namespace vyn::rt {

// True when the whole time passed; false when `st` was stopped first (or already).
bool sleep_for(std::chrono::nanoseconds duration, std::stop_token st);
bool sleep_until(std::chrono::steady_clock::time_point deadline, std::stop_token st);

}  // namespace vyn::rt

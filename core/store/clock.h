// Wall-clock milliseconds for recents and for the names of kept-aside files. Thread-safe.
#pragma once

#include <cstdint>

namespace vyn::store {

// Milliseconds since the Unix epoch; 0 before it, the largest signed 64-bit value beyond it.
std::int64_t now_ms();

// Where a store reads the time; tests give a fixed one to make names collide on purpose.
using WallClock = std::int64_t (*)();

}  // namespace vyn::store

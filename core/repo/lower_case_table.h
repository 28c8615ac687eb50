// The table of single-character lower-case mappings used by text search. Constant data.
#pragma once

#include <array>
#include <cstdint>

namespace vyn::repo {

struct LowerPair {
  std::uint32_t from;
  std::uint32_t to;
};

extern const std::array<LowerPair, 1432> kLowerPairs;

}  // namespace vyn::repo

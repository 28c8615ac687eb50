// Shared pieces of the fuzz targets: invariant checks that abort with a readable message (so
// that libFuzzer keeps the input), and a deterministic cutting of one input into chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/utf8.h"

namespace vyn::fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", what, file, line);
  std::abort();
}

#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) ::vyn::fuzz::fail(#cond, __FILE__, __LINE__); \
  } while (0)

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Whether `text` is valid UTF-8: every text a reader hands on must be, since the page gets it
// as JSON.
inline bool is_text(std::string_view text) { return utf8::is_valid(text); }

// Writes `value` as the wire does; a value that cannot be written (bytes that are not UTF-8)
// breaks the invariant.
inline std::string wire_text(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "not writable as JSON: %s\n", e.what());
    std::abort();
  }
}

// Splits `text` into pieces whose lengths follow from `seed`: the same input always gives the
// same pieces, and every length from 1 up to 64 bytes occurs.
inline std::vector<std::string_view> chunks(std::string_view text, std::uint8_t seed) {
  std::vector<std::string_view> out;
  std::uint32_t state = seed * 2654435761u + 1;
  while (!text.empty()) {
    state = state * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>(text.size(), 1 + (state >> 16) % 64);
    out.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

}  // namespace vyn::fuzz

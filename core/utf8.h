// Decoding of git's bytes into text: every invalid UTF-8 sequence becomes U+FFFD, one
// replacement per maximal invalid subpart (the rule browsers and most runtimes follow).
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vyn::utf8 {

// Length of the valid UTF-8 prefix of `bytes`.
std::size_t valid_prefix(std::string_view bytes);

inline bool is_valid(std::string_view bytes) { return valid_prefix(bytes) == bytes.size(); }

// `bytes` as text, invalid sequences replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// Appends lossy(bytes) to `out` without a temporary.
void append_lossy(std::string& out, std::string_view bytes);

// The largest index <= limit that does not fall inside a multi-byte character of valid `text`.
std::size_t floor_char_boundary(std::string_view text, std::size_t limit);

}  // namespace vyn::utf8

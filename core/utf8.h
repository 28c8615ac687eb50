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

// One character of UTF-8 text: its code point and how many bytes it takes. An invalid
// sequence reads as U+FFFD over its maximal invalid subpart (as lossy() replaces it), with
// `valid` false.
struct Decoded {
  char32_t cp = 0;
  std::size_t len = 0;
  bool valid = false;
};

// The character at the start of `bytes`, which is not empty.
Decoded decode_first(std::string_view bytes);
// The character at the end of `bytes`, which is not empty; a last byte that does not end a
// valid sequence reads as one invalid byte.
Decoded decode_last(std::string_view bytes);
// Appends the UTF-8 encoding of `cp` (a Unicode scalar value).
void append_char(std::string& out, char32_t cp);

// The largest index <= limit that does not fall inside a multi-byte character of valid `text`.
std::size_t floor_char_boundary(std::string_view text, std::size_t limit);

}  // namespace vyn::utf8

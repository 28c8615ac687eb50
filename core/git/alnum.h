// Whether a code point is a letter or a number in the Unicode sense: the Alphabetic property, or
// a numeric general category (decimal digit, letter number, other number). Pure; thread-safe.
#pragma once

namespace vyn::git {

bool is_alphanumeric(char32_t c);

}  // namespace vyn::git

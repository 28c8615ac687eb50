// Full object ids as git prints them: 40 hexadecimal digits (SHA-1) or 64 (SHA-256). Where a
// reader expects an id, anything else means the output was not what was asked for (a
// repository's own output encoding can turn it into other bytes), never a shorter id.
#pragma once

#include <string_view>

#include "core/text.h"

namespace vyn::git {

constexpr bool is_object_id(std::string_view s) {
  return (s.size() == 40 || s.size() == 64) && text::is_hex_id(s);
}

}  // namespace vyn::git

#include "core/text.h"

#include "core/utf8.h"

namespace vyn::text {

std::string_view trim_start(std::string_view s) {
  while (!s.empty()) {
    const utf8::Decoded d = utf8::decode_first(s);
    if (!d.valid || !is_unicode_space(d.cp)) break;
    s.remove_prefix(d.len);
  }
  return s;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    const utf8::Decoded d = utf8::decode_last(s);
    if (!d.valid || !is_unicode_space(d.cp)) break;
    s.remove_suffix(d.len);
  }
  return s;
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim_start(s).empty(); }

}  // namespace vyn::text

/*
 * Trims by decoding whole UTF-8 characters at either end, and splits text into views that borrow
 * the caller's buffer, so each result lives only as long as the text it came from.
 */
#include "core/text.h"

#include "core/utf8.h"

namespace vyn::text {

std::string_view trim_start(std::string_view s) {
  while (!s.empty()) {
    const utf8::Decoded d = utf8::decode_first(s);
    // An invalid sequence stops trimming, so a stray byte at the edge and all that lies inside it
    // are kept.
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

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t at = text.find(separator);
    // "a,,b" gives "a", "" and "b"; text with no separator is returned as the one piece.
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t at = text.find('\n');
    std::string_view line = text.substr(0, at);
    // Only the carriage return just before the line feed is dropped; others inside the line stay.
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return out;
}

std::string quoted_prefix(std::string_view text) {
  if (text.size() <= kMaxQuotedBytes) return std::string(text);
  // The cut steps back over continuation bytes (10xxxxxx) to a character's first byte, which is
  // left out: a 3-byte character starting at 99 leaves 99 bytes.
  std::size_t cut = kMaxQuotedBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "… (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace vyn::text

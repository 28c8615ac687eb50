/*
 * Validates and decodes UTF-8 through one shared classifier, sequence_length, which accepts only
 * well-formed sequences: no overlong forms, no surrogates, nothing above U+10FFFF. It also
 * measures each invalid subpart. valid_prefix scans with an eight-byte ASCII fast path. lossy and
 * append_lossy copy the valid runs and put one replacement in place of each invalid subpart.
 * decode_first and decode_last read a single character at either end, append_char encodes one, and
 * floor_char_boundary backs off continuation bytes.
 */
#include "core/utf8.h"

#include <cstdint>
#include <cstring>

namespace vyn::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at p[0] (1 to 4), or 0 when it is invalid; on 0,
// `bad` is the length of the maximal invalid subpart to replace with one U+FFFD.
inline std::size_t sequence_length(const unsigned char* p, std::size_t avail, std::size_t& bad) {
  const unsigned char b0 = p[0];
  // A lead byte that can start nothing counts as one invalid byte. For E0 80, the 80 fails the A0
  // lower bound, so E0 and 80 each get their own replacement.
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // `bad` grows with each accepted continuation byte. For E2 82 at the end of input, i=1 passes
  // (bad=2) and i=2 runs out, so both bytes take a single replacement.
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= avail) return 0;
    const unsigned char b = p[i];
    const unsigned char l = (i == 1) ? lo : 0x80;
    const unsigned char h = (i == 1) ? hi : 0xBF;
    if (b < l || b > h) return 0;
    bad = i + 1;
  }
  return need;
}

// Uses memcpy so an unaligned load is well-defined. The caller must guarantee eight readable
// bytes; the result is true when no byte has its top bit set.
inline bool all_ascii8(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return (word & 0x8080808080808080ULL) == 0;
}

}  // namespace

std::size_t valid_prefix(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n && all_ascii8(p + i)) {
      i += 8;
      continue;
    }
    std::size_t bad;
    const std::size_t len = sequence_length(p + i, n - i, bad);
    // The answer is the offset where the first invalid sequence starts.
    if (len == 0) return i;
    i += len;
  }
  return n;
}

void append_lossy(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t start = 0;
  while (start < n) {
    const std::size_t valid = start + valid_prefix(bytes.substr(start));
    out.append(bytes.data() + start, valid - start);
    if (valid == n) return;
    std::size_t bad;
    // Only `bad` is wanted here. It is at least 1, so `start` always advances and the loop ends.
    sequence_length(p + valid, n - valid, bad);
    out.append(kReplacement);
    start = valid + bad;
  }
}

std::string lossy(std::string_view bytes) {
  const std::size_t valid = valid_prefix(bytes);
  // Already valid text is copied unchanged, without the replacement pass.
  if (valid == bytes.size()) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  out.append(bytes.data(), valid);
  append_lossy(out, bytes.substr(valid));
  return out;
}

Decoded decode_first(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t bad;
  const std::size_t len = sequence_length(p, bytes.size(), bad);
  if (len == 0) return {0xFFFD, bad, false};
  // 0x7F >> len keeps the payload bits of the lead byte. For C3 A9: (C3 & 1F) = 3, then (3 << 6) |
  // 29 gives U+00E9.
  char32_t cp = len == 1 ? p[0] : p[0] & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (p[i] & 0x3F);
  return {cp, len, true};
}

Decoded decode_last(std::string_view bytes) {
  // Wraps around on empty input, which is why callers must pass a non-empty view.
  std::size_t start = bytes.size() - 1;
  // Steps back over at most three continuation bytes. In "a" E2 82 AC, start moves 3 to 1, and the
  // three bytes decode to exactly the end.
  while (start > 0 && bytes.size() - start < 4 &&
         (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) {
    --start;
  }
  const Decoded d = decode_first(bytes.substr(start));
  // The sequence found must end at the last byte. For E2 82, decode_first fails, so the answer is
  // one invalid byte of length 1.
  if (d.valid && start + d.len == bytes.size()) return d;
  return {0xFFFD, 1, false};
}

// No range check is made: `cp` must already be a scalar value.
void append_char(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t floor_char_boundary(std::string_view text, std::size_t limit) {
  // A limit at or past the end clamps to the size.
  if (limit >= text.size()) return text.size();
  // In valid text this lands on a lead byte. For C3 A9 with limit 1, index 1 is a continuation
  // byte, so the result is 0.
  std::size_t i = limit;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace vyn::utf8

#include "core/repo/text_match.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/repo/lower_case_table.h"
#include "core/text.h"
#include "core/utf8.h"

namespace vyn::repo::state {

namespace {

void append_lower(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
    return;
  }
  if (cp == 0x130) {  // LATIN CAPITAL LETTER I WITH DOT ABOVE: i and COMBINING DOT ABOVE
    out.push_back('i');
    utf8::append_char(out, 0x307);
    return;
  }
  auto it = std::lower_bound(kLowerPairs.begin(), kLowerPairs.end(), cp,
                             [](const LowerPair& p, char32_t c) { return p.from < c; });
  utf8::append_char(out, it != kLowerPairs.end() && it->from == cp ? it->to : cp);
}

void lower_into(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  while (!text.empty()) {
    // Text here was decoded lossily; a stray invalid sequence still counts as one U+FFFD.
    const utf8::Decoded d = utf8::decode_first(text);
    append_lower(d.cp, out);
    text.remove_prefix(d.len);
  }
}

enum class AsciiSearch { found, not_found, not_ascii };

// `query` is lower-case ASCII and not empty. Looks for it in `text` folding A-Z, and tells
// whether text that does not contain it is ASCII, in the same pass. For a lower-case letter q,
// (c | 0x20) == q holds exactly for q and its capital, so each query byte gets a mask: 0x20
// for letters, 0 otherwise; the first two bytes are compared together.
AsciiSearch ascii_fold_search(std::string_view text, std::string_view query) {
  const std::size_t n = text.size();
  const std::size_t m = query.size();
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const auto* q = reinterpret_cast<const unsigned char*>(query.data());
  auto mask_of = [](unsigned char c) -> unsigned char { return c >= 'a' && c <= 'z' ? 0x20 : 0; };
  unsigned char high = 0;
  std::size_t i = 0;
  if (m <= n) {
    if (m == 1) {
      const unsigned char mask = mask_of(q[0]);
      for (; i < n; ++i) {
        high |= t[i];
        if ((t[i] | mask) == q[0]) return AsciiSearch::found;
      }
    } else {
      const std::uint16_t pair_mask =
          static_cast<std::uint16_t>(mask_of(q[0]) | mask_of(q[1]) << 8);
      const std::uint16_t pair = static_cast<std::uint16_t>(q[0] | q[1] << 8);
      for (; i <= n - m; ++i) {
        high |= t[i];
        const auto two = static_cast<std::uint16_t>(t[i] | t[i + 1] << 8);
        if ((two | pair_mask) != pair) continue;
        std::size_t k = 2;
        while (k < m && (t[i + k] | mask_of(q[k])) == q[k]) ++k;
        if (k == m) return AsciiSearch::found;
      }
    }
  }
  for (; i < n; ++i) high |= t[i];
  return high & 0x80 ? AsciiSearch::not_ascii : AsciiSearch::not_found;
}

}  // namespace

std::string_view trim_space(std::string_view text) { return text::trim(text); }

std::string lower_text(std::string_view text) {
  std::string out;
  lower_into(text, out);
  return out;
}

bool is_ascii(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

bool matches_query(std::string_view text, std::string_view query) {
  return QueryMatcher(std::string(query)).matches(text);
}

QueryMatcher::QueryMatcher(std::string query)
    : query_(std::move(query)), ascii_query_(is_ascii(query_)) {}

bool QueryMatcher::matches(std::string_view text) const {
  if (query_.empty()) return true;
  if (ascii_query_) {
    // A match among the ASCII characters is a match of the lower-cased text too; only text
    // with other characters (which may lower-case into ASCII) needs the full mapping.
    const AsciiSearch result = ascii_fold_search(text, query_);
    if (result != AsciiSearch::not_ascii) return result == AsciiSearch::found;
  } else if (is_ascii(text)) {
    return false;  // lower-cased ASCII stays ASCII and cannot hold the query
  }
  lower_into(text, scratch_);
  return scratch_.find(query_) != std::string::npos;
}

}  // namespace vyn::repo::state

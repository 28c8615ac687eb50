/*
 * Checks the text helpers and the UTF-8 decoder against tables of cases, each case printing its
 * input when it fails. Framing spaces, Unicode trimming, line splitting, plain splitting and
 * decoding at either end of a string each get their own table.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"

namespace vyn {
namespace {

// is_space holds only for the five ASCII bytes listed; vertical tab and the single bytes 0x85 and
// 0xA0 fail it, unlike the Unicode-aware trimming tested next. The byte is printed as a number
// because most of these are unprintable.
TEST(Text, AsciiSpaceIsGitsFraming) {
  for (char c : std::string(" \t\n\f\r")) EXPECT_TRUE(text::is_space(c)) << int(c);
  for (char c : std::string("\v\x85\xa0")) EXPECT_FALSE(text::is_space(c)) << int(c);
}

TEST(Text, TrimmingRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, trimmed, start, end;
  };
  // One table checks four functions: each case gives the input and what trim, trim_start and
  // trim_end leave, and is_blank must hold exactly when the full trim leaves nothing.
  const Case cases[] = {
      {"  a b  ", "a b", "a b  ", "  a b"},
      {"\v\ta\r\n", "a", "a\r\n", "\v\ta"},
      // U+00A0, U+2003, U+3000, U+0085, U+2028
      {"\u00a0\u2003a\u3000\u0085\u2028", "a", "a\u3000\u0085\u2028", "\u00a0\u2003a"},
      // Not white space: U+200B (zero width), U+FEFF, a letter, bytes that are not UTF-8.
      {"\u200ba\ufeff", "\u200ba\ufeff", "\u200ba\ufeff", "\u200ba\ufeff"},
      {"\xff \xc2", "\xff \xc2", "\xff \xc2", "\xff \xc2"},
      {" \xe3\x80", "\xe3\x80", "\xe3\x80", " \xe3\x80"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::trim(c.in), c.trimmed) << c.in;
    EXPECT_EQ(text::trim_start(c.in), c.start) << c.in;
    EXPECT_EQ(text::trim_end(c.in), c.end) << c.in;
    EXPECT_EQ(text::is_blank(c.in), c.trimmed.empty()) << c.in;
  }
  // is_blank also accepts ASCII and Unicode white space mixed, a line feed among them.
  EXPECT_TRUE(text::is_blank(" \u3000\n\u00a0"));
}

TEST(Text, LinesEndAtLineFeedsWithoutTheirCarriageReturn) {
  using Lines = std::vector<std::string_view>;
  struct Case {
    std::string in;
    Lines lines;
  };
  // An empty input gives no lines but a lone line feed gives one empty line, and a final line feed
  // opens no further line. In the last case "50%\r100%\r\n" loses only the return before its line
  // feed, and "\r\r\n" keeps one "\r".
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\nb\r", {"a", "b"}},
      // Only the carriage return that ends a line goes: a redraw inside it stays.
      {"50%\r100%\r\n\r\r\n", {"50%\r100%", "\r"}},
  };
  for (const auto& c : cases) EXPECT_EQ(text::lines(c.in), c.lines) << c.in;
}

TEST(Text, SplitKeepsEveryPieceAsItIs) {
  using Pieces = std::vector<std::string_view>;
  struct Case {
    std::string in;
    char separator;
    Pieces pieces;
  };
  // Unlike lines, split gives one empty piece for empty input and an empty last piece after a
  // trailing separator, and keeps carriage returns. The length argument is needed so the two NUL
  // bytes stay in the string.
  const Case cases[] = {
      {"", '\n', {""}},
      {"a", '\n', {"a"}},
      {"a\n", '\n', {"a", ""}},
      {"a\r\n\nb\r", '\n', {"a\r", "", "b\r"}},
      {std::string("x\0\0y", 4), '\0', {"x", "", "y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(text::split(c.in, c.separator), c.pieces) << c.in;
}

TEST(Utf8, DecodesOneCharacterAtEitherEnd) {
  struct Case {
    std::string bytes;
    char32_t first;
    std::size_t first_len;
    char32_t last;
    std::size_t last_len;
  };
  // At the start a cut-short sequence of two bytes is one replacement of length 2, while at the
  // end only its last byte is taken. Validity is checked as "the expected code point is not
  // U+FFFD".
  const Case cases[] = {
      {"a\u00e9", U'a', 1, U'\u00e9', 2},
      {"\u20ac\U0001F600", U'\u20ac', 3, U'\U0001F600', 4},
      // One U+FFFD per maximal invalid part at the start; one invalid byte at the end.
      {"\xe2\x82", 0xFFFD, 2, 0xFFFD, 1},
      {"\xed\xa0\x80x", 0xFFFD, 1, U'x', 1},
      {"x\x80\x80\x80\x80", U'x', 1, 0xFFFD, 1},
  };
  for (const auto& c : cases) {
    const auto first = utf8::decode_first(c.bytes);
    EXPECT_EQ(first.cp, c.first);
    EXPECT_EQ(first.len, c.first_len);
    EXPECT_EQ(first.valid, c.first != 0xFFFD);
    const auto last = utf8::decode_last(c.bytes);
    EXPECT_EQ(last.cp, c.last);
    EXPECT_EQ(last.len, c.last_len);
  }
  // Each encoded code point must decode back to itself using every byte append_char wrote.
  for (char32_t cp : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600'}) {
    std::string out;
    utf8::append_char(out, cp);
    EXPECT_EQ(utf8::decode_first(out).cp, cp);
    EXPECT_EQ(utf8::decode_first(out).len, out.size());
  }
}

}  // namespace
}  // namespace vyn

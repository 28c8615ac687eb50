#include "core/utf8.h"

#include <gtest/gtest.h>

namespace vyn::utf8 {
namespace {

struct LossyCase {
  std::string in;
  std::string out;
};

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  const LossyCase cases[] = {
      {"", ""},
      {"plain ascii text that is long", "plain ascii text that is long"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xC3", R},                           // cut short at the end
      {"\xE2\x82", R},                       // one replacement for a truncated 3-byte lead
      {"\xE2\x82x", R + "x"},
      {"\xED\xA0\x80", R + R + R},           // surrogates are invalid byte by byte
      {"\xC0\xAF", R + R},                   // overlong
      {"\xF4\x90\x80\x80", R + R + R + R},   // above U+10FFFF
      {"12345678\x80" "9", "12345678" + R + "9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy(c.in), c.out) << ::testing::PrintToString(c.in);
  }
}

TEST(Utf8, FloorCharBoundaryBacksOutOfMultiByteCharacters) {
  const std::string s = "ab\xC3\xA9" "c";  // a b é c
  EXPECT_EQ(floor_char_boundary(s, 3), 2u);
  EXPECT_EQ(floor_char_boundary(s, 4), 4u);
  EXPECT_EQ(floor_char_boundary(s, 99), s.size());
}

}  // namespace
}  // namespace vyn::utf8

#include "core/repo/text_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyn::repo::state {
namespace {

TEST(TextMatch, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_space("  a b \t\n"), "a b");
  EXPECT_EQ(trim_space("\u00a0\u2003x\u3000\u2029"), "x");
  EXPECT_EQ(trim_space("\u200bx"), "\u200bx");  // a zero-width space is not white space
  EXPECT_EQ(trim_space(" \u00a0 "), "");
  EXPECT_EQ(trim_space("é "), "é");
}

TEST(TextMatch, LowerCasesEveryCharacter) {
  EXPECT_EQ(lower_text("ÄÖÜ ABC ÀÉ"), "äöü abc àé");
  EXPECT_EQ(lower_text("ΟΔΟΣ"), "οδοσ");  // character by character, no word-final form
  EXPECT_EQ(lower_text("\u0130"), "i\u0307");  // the one mapping to two characters
  EXPECT_EQ(lower_text("\u212a"), "k");        // KELVIN SIGN
  EXPECT_EQ(lower_text("ß"), "ß");
  EXPECT_EQ(lower_text("\xff"), "\ufffd");  // stray bytes are not dropped silently
}

TEST(TextMatch, ContainmentTable) {
  struct Case {
    std::string text;
    std::string query;  // already lower-case
    bool contains;
  };
  const std::vector<Case> cases = {
      {"Fix The Parser", "the parser", true},
      {"Fix The Parser", "thep", false},
      {"anything", "", true},
      {"", "a", false},
      {"ab", "abc", false},
      {"x@Y[z", "@y[", true},        // only letters fold
      {"x`Y{z", "@y[", false},        // neighbours of the letters do not
      {"A", "a", true},               // one-character queries
      {"Z", "a", false},
      {"größer ÄRGER", "ärger", true},  // non-ASCII query
      {"plain ascii", "ä", false},
      {"naïve Parser", "parser", true},  // ASCII query found in text with other characters
      {"Temperature 5\u212a", "5k", true},  // text lower-cases into ASCII
      {"\u0130stanbul", "i\u0307stanbul", true},
      {"ΟΔΟΣ", "οδοσ", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches_query(c.text, c.query), c.contains) << c.text << " / " << c.query;
  }
}

}  // namespace
}  // namespace vyn::repo::state

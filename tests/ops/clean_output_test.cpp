/*
 * Feeds git's terminal output through clean_output and compares it with the text a person should
 * read. Each line keeps only its last redraw, and escape sequences are removed. Empty input stays
 * empty.
 */
#include "core/ops/clean_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyn::ops {
namespace {

// "one\rtwo\rthree" gives "three": each \r starts the line over. An escape cut off at the end
// ("cut \x1b[") is dropped along with the rest of the sequence.
TEST(CleanOutput, KeepsTheLastStateOfEachRedrawAndNoEscapes) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{
           {"Writing objects:  50% (1/2)\rWriting objects: 100% (2/2), done.\n",
            "Writing objects: 100% (2/2), done.\n"},
           {"remote: frozen\x1b[K\nfatal: no\n", "remote: frozen\nfatal: no\n"},
           {"a\x1b[1;31mred\x1b[m\n", "ared\n"},
           {"kept\r\nnext", "kept\nnext"},
           {"one\rtwo\rthree", "three"},
           {"cut \x1b[", "cut "},
           {"", ""},
       }) {
    EXPECT_EQ(clean_output(c.in), c.out) << c.in;
  }
}

TEST(CleanOutput, KeepsTheLastStateOfRedrawnLines) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"a\rb\r\n", "b\n"},
      {"x\r", "x"},
      // Carriage returns with nothing after them leave the line as it was, as on a terminal.
      {"x\r\r", "x"},
      {"plain\ntext", "plain\ntext"},
      {"one\r\ntwo\r\n", "one\ntwo\n"},
      {"Receiving 10%\rReceiving 50%\rReceiving 100%, done.\r\nfatal: x\n",
       "Receiving 100%, done.\nfatal: x\n"},
      {"", ""},
  };
  // A \r\n counts as a plain newline.
  for (const auto& c : cases) EXPECT_EQ(clean_output(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace vyn::ops

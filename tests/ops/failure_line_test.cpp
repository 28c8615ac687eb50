#include "core/ops/failure_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyn::ops::explain {
namespace {

TEST(FailureLine, PrefersTheRefusalToProgress) {
  struct Case {
    std::string text;
    std::optional<std::string> line;
  };
  const std::string progress =
      "Enumerating objects: 4, done.\nCounting objects: 100% (4/4), done.\nWriting objects: 100% "
      "(3/3), 230 bytes | 230.00 KiB/s, done.\nTotal 3 (delta 0), reused 0 (delta 0), pack-reused "
      "0\nremote: Counting objects: 1, done.\n";
  for (const Case& c : std::vector<Case>{
           {progress + "remote: frozen\nTo /r\n ! [remote rejected] main -> main (pre-receive hook "
                       "declined)\nerror: failed to push some refs to '/r'\n",
            "! [remote rejected] main -> main (pre-receive hook declined)"},
           {progress + "fatal: the remote end hung up unexpectedly\n",
            "fatal: the remote end hung up unexpectedly"},
           {progress + "remote:\nremote: disk full\n", "remote: disk full"},
           {progress + "something else\n", "something else"},
           {progress, std::nullopt},
       }) {
    EXPECT_EQ(failure_line(c.text), c.line) << c.text;
  }
}

}  // namespace
}  // namespace vyn::ops::explain

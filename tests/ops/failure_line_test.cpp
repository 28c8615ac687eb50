/*
 * Checks how failure_line, error_line and failure_message choose the line of git's output that
 * explains a failure: a refusal over progress noise, a message git wrapped across lines joined
 * back into one, and the command and exit code when git said nothing.
 */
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

TEST(FailureLine, KeepsAMessageGitWrappedWhole) {
  struct Case {
    std::string text;
    std::optional<std::string> line;
  };
  // A following line continues the message only when the line before did not end a sentence and it
  // starts in lower case, with no prefix, indent or blank line before it; the joined parts are
  // separated by one space.
  for (const Case& c : std::vector<Case>{
           // git pull, when the upstream branch is gone from the remote.
           {"Your configuration specifies to merge with the ref 'refs/heads/gone'\nfrom the "
            "remote, but no such ref was fetched.\n",
            "Your configuration specifies to merge with the ref 'refs/heads/gone' from the "
            "remote, but no such ref was fetched."},
           {"From /r\n * branch main -> FETCH_HEAD\nfatal: a message that goes\non and on\nand "
            "ends here\nhint: not this\n",
            "fatal: a message that goes on and on and ends here"},
           // A sentence that ended, a new message, an indented list: none of them continues.
           {"error: it ended.\nmore words\n", "error: it ended."},
           {"error: one\nerror: two\n", "error: one"},
           {"error: the files:\n\ta.txt\n", "error: the files:"},
           {"fatal: no\n  indented words\n", "fatal: no"},
           {"fatal: no\nhint: words\n", "fatal: no"},
           {"fatal: no\nCapitalised line\n", "fatal: no"},
           {"fatal: no\n\nblank line between\n", "fatal: no"},
       }) {
    EXPECT_EQ(failure_line(c.text), c.line) << c.text;
  }
  // error_line skips warnings and takes the first error or fatal line with its continuation;
  // warnings alone give no line.
  EXPECT_EQ(error_line("warning: w\nfatal: a\nb\n"), "fatal: a b");
  EXPECT_EQ(error_line("warning: only\n"), std::nullopt);
}

TEST(FailureLine, ALocalCommandsMessageIsItsErrorLine) {
  // git worktree add announces what it will do before it fails.
  const std::string err =
      "Preparing worktree (new branch 'x')\nfatal: could not create leading directories of "
      "'.git/worktrees/x': Not a directory\n";
  // For a local command the message is the error line, not the first line git printed, so the
  // Preparing announcement is passed over.
  EXPECT_EQ(failure_message({"worktree", "add"}, 128, err),
            "fatal: could not create leading directories of '.git/worktrees/x': Not a directory");
  // With no error line the first line serves; with no output at all, the command and its exit code
  // do.
  EXPECT_EQ(failure_message({"merge"}, 2, "Auto-merging a\n"), "Auto-merging a");
  EXPECT_EQ(failure_message({"stash"}, 1, ""), "git stash exited with code 1");
}

}  // namespace
}  // namespace vyn::ops::explain

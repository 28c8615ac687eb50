/*
 * Tests for checking ref names and for turning branch names into folder names, written as tables
 * of cases. check_ref_name takes a kind word and a name. It either accepts the name or fails with
 * a bad_name error: the message puts the name in quotes, names the kind and gives one reason, and
 * there is no detail. branch_slug always returns some folder name; "worktree" is used when nothing
 * usable is left.
 */
#include "core/git/names.h"

#include <gtest/gtest.h>

namespace vyn::git::names {
namespace {

// Some names break more than one rule, and the table fixes which reason wins. For example, "-a b"
// both starts with a hyphen and holds a space, but only the hyphen reason is expected, so changing
// the order of checks in check_ref_name changes these messages.
TEST(CheckRefName, RefusesWithTheFirstReasonThatApplies) {
  struct Case {
    const char* kind;
    std::string name;
    const char* message;
  } cases[] = {
      {"branch", "", "An empty name can't be a branch name: a name is needed."},
      {"branch", "-a b", "\u201c-a b\u201d can't be a branch name: it can't start with a hyphen."},
      {"branch", "@", "\u201c@\u201d can't be a branch name: \u201c@\u201d alone is git's name for HEAD."},
      {"branch", "HEAD", "\u201cHEAD\u201d can't be a branch name: HEAD is git's name for the current commit."},
      {"tag", "two words", "\u201ctwo words\u201d can't be a tag name: it can't contain spaces."},
      {"tag", "two\twords", "\u201ctwo\twords\u201d can't be a tag name: it can't contain control characters."},
      {"tag", "del\x7f", "\u201cdel\x7f\u201d can't be a tag name: it can't contain control characters."},
      {"branch", "a~1", "\u201ca~1\u201d can't be a branch name: it can't contain ~ ^ : ? * [ or \\ characters."},
      {"branch", "a\\b", "\u201ca\\b\u201d can't be a branch name: it can't contain ~ ^ : ? * [ or \\ characters."},
      {"branch", "a..b", "\u201ca..b\u201d can't be a branch name: it can't contain two dots in a row."},
      {"branch", "a@{b", "\u201ca@{b\u201d can't be a branch name: it can't contain \u201c@{\u201d anywhere."},
      {"branch", "/a", "\u201c/a\u201d can't be a branch name: it can't start or end with a slash, or have two in a row."},
      {"branch", "a//b", "\u201ca//b\u201d can't be a branch name: it can't start or end with a slash, or have two in a row."},
      {"branch", "a.", "\u201ca.\u201d can't be a branch name: it can't end with a dot."},
      {"branch", ".a", "\u201c.a\u201d can't be a branch name: no part of it can start with a dot."},
      {"branch", "a/.b", "\u201ca/.b\u201d can't be a branch name: no part of it can start with a dot."},
      {"branch", "a.lock", "\u201ca.lock\u201d can't be a branch name: no part of it can end in \u201c.lock\u201d, git's own ending."},
      {"branch", "a.lock/b", "\u201ca.lock/b\u201d can't be a branch name: no part of it can end in \u201c.lock\u201d, git's own ending."},
  };
  for (const auto& c : cases) {
    auto result = check_ref_name(c.kind, c.name);
    // ASSERT_FALSE returns from the whole test at the first name that is accepted, so error() is
    // never read from a success.
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().code, ErrorCode::bad_name);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(result.error().detail, std::nullopt);
  }
}

// "head" and "HEADS" show that only the exact text "HEAD" is refused. "a.lockx/b" shows that
// ".lock" counts only at the very end of a part. Names made of non-ASCII letters pass unchanged.
TEST(CheckRefName, AcceptsOrdinaryAndNonAsciiNames) {
  for (const char* name : {"feature/x", "head", "HEADS", "a.lockx/b", "release-1.2",
                           "caf\u00e9/\u00fcber", "\u65e5\u672c"}) {
    EXPECT_TRUE(check_ref_name("branch", name)) << name;
  }
}

// Slashes become hyphens, and leading ".." parts are dropped. Bytes that are not valid UTF-8
// vanish ("bad\xff" "byte" gives "badbyte"), and the space and symbols after the letters are cut.
// Windows device names get a hyphen after the stem even before an extension: "Con.txt" gives
// "Con-.txt". "com10" and "console" are not device names and stay as they are.
TEST(BranchSlug, MakesAFolderName) {
  struct Case {
    const char* branch;
    const char* slug;
  } cases[] = {
      {"feature/login", "feature-login"},
      {"../x", "x"},
      {"///", "worktree"},
      {"", "worktree"},
      {"caf\u00e9/\u00fcber", "caf\u00e9-\u00fcber"},
      {"\u65e5\u672c\u8a9e \u2603!", "\u65e5\u672c\u8a9e"},
      {"\u0915\u093f\u0924\u093e\u092c", "\u0915\u093f\u0924\u093e\u092c"},  // vowel signs kept
      {"v\u00b2_1", "v\u00b2_1"},
      {"NUL", "NUL-"},
      {"aux", "aux-"},
      {"Con.txt", "Con-.txt"},
      {"com1.x.y", "com1-.x.y"},
      {"com10", "com10"},
      {"lpt9", "lpt9-"},
      {"console", "console"},
      {"bad\xff" "byte", "badbyte"},
      // Invalid forms that spell a letter (an overlong "F", a surrogate) are dropped, not kept.
      {"\xe0\x81\x86" "\x7f", "worktree"},
      {"a\xed\xa0\x80" "b", "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(branch_slug(c.branch), c.slug) << c.branch;
}

}  // namespace
}  // namespace vyn::git::names

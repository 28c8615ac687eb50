/*
 * Tests that stash listing returns a real repository's stashes newest first with their hashes,
 * parents, authors and times, and that parse_stashes drops malformed records. The real-repository
 * tests make stashes with git itself, then rebuild each expected entry field by field from
 * separate git queries, so list is checked against git rather than against its own parsing. The
 * last test feeds parse_stashes hand-built NUL-terminated records directly, with no repository at
 * all.
 */
#include "core/git/stash.h"

#include <sstream>

#include <gtest/gtest.h>

#include "core/git/runner.h"
#include "tests/support/temp_repo.h"

namespace vyn::git::stash {

// Failures show the fields, not the record's bytes.
void PrintTo(const StashEntry& e, std::ostream* os) {
  *os << "{" << e.selector << " " << e.hash << " parents " << e.first_parent << " "
      << e.second_parent.value_or("-") << " " << e.third_parent.value_or("-") << " "
      << ::testing::PrintToString(e.author_name) << " "
      << ::testing::PrintToString(e.author_email) << " " << e.author_time << " "
      << e.commit_time << " " << ::testing::PrintToString(e.subject) << "}";
}

namespace {

using testing::TempRepo;

TEST(StashList, RealStashesNewestFirstWithTheirParents) {
  auto log = CommandLog::create();
  GitRunner runner(log);
  TempRepo repo;
  {
    // Runs before the first commit, when the repository has no HEAD and no stash reference at all.
    auto none = list(runner, repo.path());
    ASSERT_TRUE(none) << "no stashes (not even a commit) is an empty list";
    EXPECT_TRUE(none->empty());
  }
  const std::string base = repo.commit("a.txt", "1\n");
  repo.write("a.txt", "2\n");
  repo.git({"stash", "push", "-q", "-m", "tracked only"});
  repo.write("a.txt", "3\n");
  repo.write("new.txt", "untracked\n");
  repo.git({"stash", "push", "-q", "-u", "-m", "with untracked"});

  auto stashes = list(runner, repo.path());
  ASSERT_TRUE(stashes) << stashes.error().message;
  ASSERT_EQ(stashes->size(), 2u);
  const StashEntry& newest = (*stashes)[0];
  EXPECT_EQ(newest.selector, "stash@{0}");
  EXPECT_EQ(newest.hash, testing::trim(repo.git({"rev-parse", "stash@{0}"})));
  EXPECT_EQ(newest.first_parent, base);
  EXPECT_TRUE(newest.second_parent);
  EXPECT_TRUE(newest.third_parent) << "a stash with untracked files has a third parent";
  EXPECT_EQ(newest.subject, "On main: with untracked");
  EXPECT_EQ(newest.author_name, "Test User");
  EXPECT_EQ(newest.author_email, "test@example.com");
  EXPECT_GT(newest.author_time, 0);
  const StashEntry& older = (*stashes)[1];
  EXPECT_EQ(older.selector, "stash@{1}");
  EXPECT_TRUE(older.second_parent);
  EXPECT_FALSE(older.third_parent);
}

// A stash's own text must never shift its fields: whatever bytes its message and author carry,
// each entry holds git's own fields of that stash.
TEST(StashList, EntriesAreGitsStashesWhateverBytesTheirTextHolds) {
  auto log = CommandLog::create();
  GitRunner runner(log);
  TempRepo repo;
  repo.commit("a.txt", "1\n");
  // Names, email and messages carry the ASCII unit and record separator bytes and newlines, and
  // one message holds a 40-character run shaped like a hash, so any parser splitting on those
  // bytes would misplace fields.
  const std::string hostile_names[] = {"Ann\x1f" "B\x1e" "C", "Bob\nD\x1f"};
  const std::string hostile_messages[] = {
      "x\x1f" "y\x1e\n" + std::string(40, '1') + "\x1f\x1fMallory", "lines\none\x1f\x1etwo"};
  for (int i = 0; i < 2; ++i) {
    repo.write("a.txt", std::to_string(i + 2) + "\n");
    repo.git({"-c", "user.name=" + hostile_names[i], "-c", "user.email=e\x1f" "x@example.com",
              "stash", "push", "-q", "-m", hostile_messages[i]});
  }
  auto stashes = list(runner, repo.path());
  ASSERT_TRUE(stashes) << stashes.error().message;

  // Reads one format field of one commit with its own git call and strips the single newline git
  // appends, so each expected value is independent of how list splits its output.
  auto field = [&](const std::string& rev, const std::string& format) {
    std::string out = repo.git({"show", "-s", "--format=" + format, rev});
    if (out.ends_with('\n')) out.pop_back();
    return out;
  };
  std::vector<StashEntry> expected;
  for (int i = 0; i < 2; ++i) {
    const std::string selector = "stash@{" + std::to_string(i) + "}";
    StashEntry e;
    e.hash = testing::trim(repo.git({"rev-parse", selector}));
    // %P prints the parents separated by spaces: the first always exists, and a second and third
    // are taken only if present.
    std::istringstream parents(field(e.hash, "%P"));
    std::string p;
    parents >> e.first_parent;
    if (parents >> p) e.second_parent = p;
    if (parents >> p) e.third_parent = p;
    e.selector = selector;
    e.author_name = field(e.hash, "%an");
    e.author_email = field(e.hash, "%ae");
    e.subject = field(e.hash, "%s");
    e.author_time = std::stoll(field(e.hash, "%at"));
    e.commit_time = std::stoll(field(e.hash, "%ct"));
    expected.push_back(std::move(e));
  }
  EXPECT_EQ(*stashes, expected);
  EXPECT_NE(expected[1].author_name.find('\x1f'), std::string::npos) << "git keeps the byte";
  EXPECT_NE(expected[0].subject.find('\x1e'), std::string::npos) << "git keeps the byte";
}

TEST(StashList, TheRepositorysLogOutputEncodingChangesNothing) {
  auto log = CommandLog::create();
  GitRunner runner(log);
  TempRepo repo;
  const std::string base = repo.commit("a.txt", "1\n");
  repo.write("a.txt", "2\n");
  repo.git({"stash", "push", "-q", "-m", "caf\xC3\xA9"});
  // Set after the stash exists, so the stored message stays UTF-8; list must still return the same
  // UTF-8 subject under a UTF-16LE output setting.
  repo.git({"config", "i18n.logOutputEncoding", "UTF-16LE"});
  auto stashes = list(runner, repo.path());
  ASSERT_TRUE(stashes) << stashes.error().message;
  ASSERT_EQ(stashes->size(), 1u);
  EXPECT_EQ((*stashes)[0].hash, testing::trim(repo.git({"rev-parse", "stash@{0}"})));
  EXPECT_EQ((*stashes)[0].first_parent, base);
  EXPECT_EQ((*stashes)[0].selector, "stash@{0}");
  EXPECT_EQ((*stashes)[0].subject, "On main: caf\xC3\xA9");
}

TEST(ParseStashes, DropsRecordsThatDoNotParse) {
  const std::string h(40, 'a'), p(40, 'b');
  const std::string z(1, '\0');
  // Builds one record in the field order hash, parents, selector, author name, author email,
  // author time, commit time, subject, each ended by a NUL; the commit time " -5 " has spaces
  // around it and a minus sign, and the entry's -5 shows both are accepted, while the subject's
  // trailing newline is dropped.
  auto rec = [&](std::string hash, std::string parents, std::string selector,
                 std::string subject = "On main: x\n") {
    return hash + z + parents + z + selector + z + "n" + z + "e" + z + "1" + z + " -5 " + z +
           subject + z;
  };
  // Each record but two differs from a good one in a single field: a selector not of the stash@{n}
  // form, no parents, a short or non-hex hash, an extra parent that is no hash, a 39-character
  // parent. The four-parent record is kept, and the final record stops after two fields.
  const std::string out = rec(h, p, "stash@{0}") + rec(h, p, "refs/stash") +
                          rec(h, "", "stash@{2}") + rec("zz", p, "stash@{3}") +
                          rec(h, p + " x", "stash@{5}") + rec("5", p, "stash@{6}") +
                          rec(h, p.substr(1), "stash@{7}") +
                          rec(h, p + " " + p + " " + p + " " + p, "stash@{4}", "a\x1f" "b\x1e") +
                          h + z + p + z;
  const auto entries = parse_stashes(out);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (StashEntry{h, "stash@{0}", p, "n", "e", "On main: x", std::nullopt,
                                    std::nullopt, 1, -5}));
  EXPECT_EQ(entries[1].selector, "stash@{4}");
  EXPECT_EQ(entries[1].third_parent, p) << "parents beyond the third are ignored";
  EXPECT_EQ(entries[1].subject, "a\x1f" "b\x1e") << "control bytes stay in the subject";
}

}  // namespace
}  // namespace vyn::git::stash

#include "core/git/stash.h"

#include <gtest/gtest.h>

#include "core/git/runner.h"
#include "tests/support/temp_repo.h"

namespace vyn::git::stash {
namespace {

using testing::TempRepo;

TEST(StashList, RealStashesNewestFirstWithTheirParents) {
  auto log = CommandLog::create();
  GitRunner runner(log);
  TempRepo repo;
  {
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

TEST(ParseStashes, DropsRecordsThatDoNotParse) {
  const std::string h(40, 'a'), p(40, 'b');
  auto rec = [&](std::string hash, std::string parents, std::string selector,
                 std::string subject = "On main: x\n") {
    return "\n" + hash + "\x1f" + parents + "\x1f" + selector + "\x1f" + "n\x1f" + "e\x1f" +
           "1\x1f" + " -5 \x1f" + subject;
  };
  const std::string out = rec(h, p, "stash@{0}") + '\0' + rec(h, p, "refs/stash") + '\0' +
                          rec(h, "", "stash@{2}") + '\0' + rec("zz", p, "stash@{3}") + '\0' +
                          "\v" + rec(h, p, "stash@{5}") + '\0' +
                          rec(h, p + " " + p + " " + p + " " + p, "stash@{4}", "a\x1f" "b") +
                          '\0' + h + "\x1f" + p + '\0';
  const auto entries = parse_stashes(out);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (StashEntry{h, "stash@{0}", p, "n", "e", "On main: x", std::nullopt,
                                    std::nullopt, 1, -5}));
  EXPECT_EQ(entries[1].selector, "stash@{4}");
  EXPECT_EQ(entries[1].third_parent, p) << "parents beyond the third are ignored";
  EXPECT_EQ(entries[1].subject, "a\x1f" "b") << "the subject takes the rest";
}

}  // namespace
}  // namespace vyn::git::stash

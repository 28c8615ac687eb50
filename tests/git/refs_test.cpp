/*
 * Tests for reading refs, HEAD and remotes through a GitRunner, against real temporary
 * repositories and a fake git. read_refs turns git's ref listing into RefRecords holding a name,
 * commit, upstream, ahead and behind counts, and a kind. parse_ref_line handles one NUL-separated
 * line and parse_track reads the tracking text. Tags that end at anything but a commit are
 * dropped, and so are remote refs named HEAD. The fixture keeps the runner's CommandLog so that
 * tests can count and classify the git commands each read ran.
 */
#include "core/git/refs.h"

#include <gtest/gtest.h>

#include "core/git/runner.h"
#include "tests/support/fake_git.h"
#include "tests/support/temp_repo.h"

namespace vyn::git::refs {
namespace {

using testing::FakeGit;
using testing::TempDir;
using testing::TempRepo;

struct RefsFixture : ::testing::Test {
  std::shared_ptr<CommandLog> log = CommandLog::create();
  GitRunner runner{log};

  // On failure the error is recorded and an empty list is returned, so later find calls fail their
  // assertions rather than crash.
  std::vector<RefRecord> refs_of(const TempRepo& repo) {
    auto refs = read_refs(runner, repo.path());
    EXPECT_TRUE(refs) << refs.error().message;
    return refs ? *refs : std::vector<RefRecord>{};
  }
};

// Kind and name must both match, because one name can be both a branch and a tag, as "same" is
// below.
const RefRecord* find(const std::vector<RefRecord>& refs, RefKind kind, const std::string& name) {
  for (const auto& r : refs) {
    if (r.kind == kind && r.name == name) return &r;
  }
  return nullptr;
}

TEST_F(RefsFixture, TagsAndBranchesWithTheirCommits) {
  TempRepo repo;
  const std::string first = repo.commit("a.txt", "1\n");
  const std::string second = repo.commit("b.txt", "2\n");
  repo.git({"tag", "-a", "annotated", "-m", "a tag", first});
  repo.git({"tag", "light", second});
  repo.git({"branch", "same", first});
  repo.git({"tag", "same", second});
  const std::string tree = testing::trim(repo.git({"rev-parse", "HEAD^{tree}"}));
  repo.git({"tag", "a-tree", tree});

  const auto refs = refs_of(repo);
  // The five records are branch main, branch same, and tags annotated, light and same; the tag of
  // a tree is left out.
  ASSERT_EQ(refs.size(), 5u);
  const RefRecord* annotated = find(refs, RefKind::tag, "annotated");
  ASSERT_TRUE(annotated);
  EXPECT_EQ(annotated->commit, first) << "the tagged commit, not the tag object";
  ASSERT_TRUE(find(refs, RefKind::tag, "light"));
  EXPECT_EQ(find(refs, RefKind::tag, "light")->commit, second);
  ASSERT_TRUE(find(refs, RefKind::branch, "same"));
  EXPECT_EQ(find(refs, RefKind::branch, "same")->commit, first);
  ASSERT_TRUE(find(refs, RefKind::tag, "same"));
  EXPECT_EQ(find(refs, RefKind::tag, "same")->commit, second);
  EXPECT_FALSE(find(refs, RefKind::tag, "a-tree")) << "a tag of a tree is not listed";
  const RefRecord* main = find(refs, RefKind::branch, "main");
  ASSERT_TRUE(main);
  // The field order is name, commit, upstream, ahead, behind, kind. With no remote, main has no
  // upstream and both counts are zero.
  EXPECT_EQ(*main, (RefRecord{"main", second, std::nullopt, 0, 0, RefKind::branch}));
  // Everything, including following annotated tags to their commits, comes from one read command.
  EXPECT_EQ(log->query({}).size(), 1u);
  EXPECT_EQ(log->query({})[0].kind, CommandKind::read);
}

TEST_F(RefsFixture, TagsOfTagsLeadToTheCommitTheyFinallyName) {
  TempRepo repo;
  const std::string first = repo.commit("a.txt", "1\n");
  repo.commit("b.txt", "2\n");
  repo.git({"tag", "-a", "inner", "-m", "inner", first});
  repo.git({"tag", "-a", "outer", "-m", "a tag of a tag", "inner"});
  repo.git({"tag", "-a", "outermost", "-m", "three deep", "outer"});
  const std::string tree = testing::trim(repo.git({"rev-parse", "HEAD^{tree}"}));
  repo.git({"tag", "-a", "tree-inner", "-m", "a tree", tree});
  repo.git({"tag", "-a", "tree-outer", "-m", "a tag of a tree tag", "tree-inner"});

  const auto refs = refs_of(repo);
  for (const char* name : {"inner", "outer", "outermost"}) {
    const RefRecord* tag = find(refs, RefKind::tag, name);
    ASSERT_TRUE(tag) << name;
    EXPECT_EQ(tag->commit, first) << name;
  }
  EXPECT_FALSE(find(refs, RefKind::tag, "tree-inner"));
  // "tree-outer" is followed through "tree-inner" to a tree, so both are dropped no matter how
  // deep the chain is.
  EXPECT_FALSE(find(refs, RefKind::tag, "tree-outer")) << "leads to a tree, not a commit";
  std::vector<std::string> names;
  for (const auto& r : refs) names.push_back(r.name);
  // Branches under refs/heads sort before refs/tags, and the tags sort by name, giving main,
  // inner, outer, outermost.
  EXPECT_EQ(names, (std::vector<std::string>{"main", "inner", "outer", "outermost"}))
      << "git's order is kept";
}

TEST_F(RefsFixture, UpstreamsWithCountsGoneAndLocal) {
  TempRepo origin;
  origin.commit("a.txt", "1\n");
  origin.git({"branch", "feature"});
  TempDir parent;
  testing::run_process({"git", "clone", "-q", origin.path().string(), "clone"}, parent.path());
  TempRepo clone(parent / "clone");
  clone.git({"branch", "--track", "feature", "origin/feature"});
  clone.git({"branch", "--track", "local-up", "main"});
  clone.commit("c1.txt", "1\n");
  clone.commit("c2.txt", "2\n");
  origin.commit("o.txt", "1\n");
  origin.git({"branch", "-D", "feature"});
  // At this point the clone is two commits ahead of origin/main and, after the fetch, one behind.
  // The prune removes origin/feature, so feature's upstream is gone.
  clone.git({"fetch", "-q", "--prune"});

  const auto refs = refs_of(clone);
  const RefRecord* main = find(refs, RefKind::branch, "main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->upstream, "origin/main");
  EXPECT_EQ(main->ahead, 2u);
  EXPECT_EQ(main->behind, 1u);
  const RefRecord* feature = find(refs, RefKind::branch, "feature");
  ASSERT_TRUE(feature);
  EXPECT_EQ(feature->upstream, "origin/feature") << "a gone upstream is still named";
  EXPECT_EQ(feature->ahead, 0u);
  // A gone upstream gives counts of zero, matching parse_track's "[gone]" case.
  EXPECT_EQ(feature->behind, 0u);
  const RefRecord* local = find(refs, RefKind::branch, "local-up");
  ASSERT_TRUE(local);
  // A local upstream is named by its bare branch name, with no remote in front.
  EXPECT_EQ(local->upstream, "main");
  EXPECT_TRUE(find(refs, RefKind::remote_branch, "origin/main"));
  EXPECT_FALSE(find(refs, RefKind::remote_branch, "origin/HEAD"))
      << "the remote's symbolic HEAD is not a branch";

  // A plain ref that is merely named HEAD is not listed either.
  clone.git({"symbolic-ref", "--delete", "refs/remotes/origin/HEAD"});
  // update-ref writes a plain ref, not a symbolic one, pointing at main's commit, so only its name
  // can exclude it.
  clone.git({"update-ref", "refs/remotes/origin/HEAD", main->commit});
  EXPECT_FALSE(find(refs_of(clone), RefKind::remote_branch, "origin/HEAD"));
}

// A number that cannot be read counts as 0 while the other count is still read, as in "[ahead x,
// behind 2]". Stray brackets and spaces around the text are tolerated, and both "[gone]" and empty
// text give 0 and 0.
TEST(ParseTrack, ReadsGitsTrackingText) {
  struct Case {
    const char* text;
    std::uint32_t ahead, behind;
  } cases[] = {
      {"[ahead 2, behind 1]", 2, 1}, {"[ahead 3]", 3, 0},    {"[behind 7]", 0, 7},
      {"[gone]", 0, 0},              {"", 0, 0},             {" [[ahead 4]] ", 4, 0},
      {"[ahead x, behind 2]", 0, 2}, {"[ahead]", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_track(c.text), std::make_pair(c.ahead, c.behind)) << c.text;
  }
}

TEST(ParseRefLine, NeedsEightFieldsAKnownPrefixAndACommit) {
  const std::string id(40, 'a');
  // The eight NUL-separated fields are: ref, object type, id, two empty fields, upstream, tracking
  // text, symbolic ref.
  auto line = [&](std::string ref, std::string type = "commit", std::string symref = "") {
    return ref + std::string("\0", 1) + type + std::string("\0", 1) + id +
           std::string("\0\0\0", 3) + "refs/remotes/origin/x" + std::string("\0", 1) +
           "[behind 1]" + std::string("\0", 1) + symref;
  };
  auto rec = parse_ref_line(line("refs/heads/x"));
  ASSERT_TRUE(rec);
  // The name and upstream lose their refs/heads/ and refs/remotes/ prefixes, and "[behind 1]"
  // gives ahead 0 and behind 1.
  EXPECT_EQ(*rec, (RefRecord{"x", id, "origin/x", 0, 1, RefKind::branch}));
  // Refused in turn: an empty name after the prefix, an unknown prefix, an object that is not a
  // commit, a remote HEAD, a remote ref that is symbolic, and a line with no separators at all.
  EXPECT_FALSE(parse_ref_line(line("refs/heads/")));
  EXPECT_FALSE(parse_ref_line(line("refs/notes/x")));
  EXPECT_FALSE(parse_ref_line(line("refs/heads/x", "blob")));
  EXPECT_FALSE(parse_ref_line(line("refs/remotes/origin/HEAD")));
  EXPECT_FALSE(parse_ref_line(line("refs/remotes/origin/main", "commit", "refs/remotes/o/m")));
  EXPECT_FALSE(parse_ref_line("refs/heads/x"));
  auto extra = parse_ref_line(line("refs/heads/x") + std::string("\0", 1) + "more");
  ASSERT_TRUE(extra) << "the eighth field takes the rest of the line";
  EXPECT_EQ(extra->name, "x");
}

// An empty repository reports its branch with no commit. A detached HEAD has a commit but no
// branch. An orphan branch has a name but no commit yet.
TEST_F(RefsFixture, HeadDetachedUnbornAndEmpty) {
  TempRepo repo;
  {
    auto head_info = head(runner, repo.path());
    ASSERT_TRUE(head_info);
    EXPECT_EQ(*head_info, (HeadInfo{"main", std::nullopt})) << "empty repository";
  }
  const std::string first = repo.commit("a.txt", "1\n");
  {
    auto head_info = head(runner, repo.path());
    ASSERT_TRUE(head_info);
    EXPECT_EQ(*head_info, (HeadInfo{"main", first}));
  }
  repo.git({"checkout", "-q", "--detach"});
  {
    auto head_info = head(runner, repo.path());
    ASSERT_TRUE(head_info);
    EXPECT_EQ(*head_info, (HeadInfo{std::nullopt, first}));
  }
  repo.git({"checkout", "-q", "--orphan", "unborn"});
  {
    auto head_info = head(runner, repo.path());
    ASSERT_TRUE(head_info);
    EXPECT_EQ(*head_info, (HeadInfo{"unborn", std::nullopt}));
  }
}

TEST_F(RefsFixture, HeadOutsideARepositoryIsGitsFailure) {
  TempDir plain;
  auto head_info = head(runner, plain.path());
  ASSERT_FALSE(head_info);
  EXPECT_EQ(head_info.error().code, ErrorCode::git_failed);
  // rfind with position 0 is a starts-with test, so git's own "fatal:" text is passed through as
  // the message.
  EXPECT_EQ(head_info.error().message.rfind("fatal:", 0), 0u) << head_info.error().message;
}

TEST_F(RefsFixture, RemotesAreTrimmedAndInOrder) {
  TempRepo repo;
  repo.git({"remote", "add", "origin", "https://example.com/a.git"});
  repo.git({"remote", "add", "backup", "https://example.com/b.git"});
  auto names = remotes(runner, repo.path());
  ASSERT_TRUE(names);
  // The names come back sorted, backup before origin, not in the order they were added.
  EXPECT_EQ(*names, (std::vector<std::string>{"backup", "origin"}));

  // The fake git pads the names with spaces and a tab and adds a blank line. The runner is given a
  // login path from the fake, so its output is what remotes reads; the names are trimmed and empty
  // lines are dropped.
  FakeGit fake(R"sh(printf '  origin \n\n\tup\n')sh");
  auto odd = remotes(runner.with_login_path(fake.path_value()), repo.path());
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, (std::vector<std::string>{"origin", "up"}));
}

}  // namespace
}  // namespace vyn::git::refs

#include "core/git/details.h"

#include <gtest/gtest.h>

#include "core/git/runner.h"
#include "tests/support/temp_repo.h"

namespace vyn::git::details {
namespace {

using testing::TempDir;
using testing::TempRepo;

// Runs both commands as the commit-details command does and puts the record together.
struct DetailsFixture : ::testing::Test {
  GitRunner runner{CommandLog::create()};

  CommitDetails details_of(const std::filesystem::path& repo, const std::string& commit) {
    auto meta_out = runner.run_checked(repo, meta_args(commit), false);
    EXPECT_TRUE(meta_out) << meta_out.error().message;
    if (!meta_out) return {};
    auto meta = parse_meta(meta_out->out);
    EXPECT_TRUE(meta);
    if (!meta) return {};
    auto files_out = runner.run_checked(repo, files_args(*meta), false);
    EXPECT_TRUE(files_out) << files_out.error().message;
    if (files_out) meta->files = parse_files(files_out->out);
    return *meta;
  }
};

TEST_F(DetailsFixture, RootCommitListsEveryFileAsAdded) {
  TempRepo repo;
  repo.write("a.txt", "1\n2\n");
  repo.git({"add", "a.txt"});
  const std::string root = repo.commit("b.txt", "x\n", "root\n\nbody line  \n\n  ");
  const auto d = details_of(repo.path(), root);
  EXPECT_EQ(d.hash, root);
  EXPECT_TRUE(d.parents.empty());
  EXPECT_FALSE(d.shallow_boundary);
  EXPECT_EQ(d.author, "Test User");
  EXPECT_EQ(d.committer_email, "test@example.com");
  EXPECT_EQ(d.author_time, 1700000060);
  EXPECT_EQ(d.message, "root\n\nbody line") << "trailing white space removed";
  ASSERT_EQ(d.files.size(), 2u);
  EXPECT_EQ(d.files[0], (FileChange{"a.txt", std::nullopt, ChangeStatus::added, 2, 0}));
  EXPECT_EQ(d.files[1], (FileChange{"b.txt", std::nullopt, ChangeStatus::added, 1, 0}));
}

TEST_F(DetailsFixture, RenamedAndBinaryFiles) {
  TempRepo repo;
  std::string text;
  for (int i = 0; i < 20; ++i) text += "line " + std::to_string(i) + "\n";
  repo.write("old name.txt", text);
  repo.write("blob.bin", std::string("\0\1\2\3", 4));
  repo.git({"add", "-A"});
  const std::string base = repo.commit("keep.txt", "k\n");
  repo.git({"mv", "old name.txt", "new\tname.txt"});
  repo.write("new\tname.txt", text + "one more\n");
  repo.write("blob.bin", std::string("\0\1\2\4", 4));
  repo.git({"add", "-A"});
  const std::string change = repo.commit("keep.txt", "k2\n");

  const auto d = details_of(repo.path(), change);
  EXPECT_EQ(d.parents, (std::vector<std::string>{base}));
  ASSERT_EQ(d.files.size(), 3u);
  EXPECT_EQ(d.files[0], (FileChange{"blob.bin", std::nullopt, ChangeStatus::modified,
                                    std::nullopt, std::nullopt}))
      << "a binary file has no counts";
  EXPECT_EQ(d.files[1], (FileChange{"keep.txt", std::nullopt, ChangeStatus::modified, 1, 1}));
  EXPECT_EQ(d.files[2],
            (FileChange{"new\tname.txt", "old name.txt", ChangeStatus::renamed, 1, 0}));
}

TEST_F(DetailsFixture, ShallowBoundaryOnlyInTheShallowClone) {
  TempRepo origin;
  origin.commit("a.txt", "1\n");
  const std::string second = origin.commit("b.txt", "2\n");
  TempDir parent;
  testing::run_process({"git", "clone", "-q", "--depth", "1",
                        "file://" + origin.path().string(), "shallow"},
                       parent.path());
  const auto shallow = details_of(parent / "shallow", second);
  EXPECT_TRUE(shallow.parents.empty());
  EXPECT_TRUE(shallow.shallow_boundary);
  ASSERT_EQ(shallow.files.size(), 2u) << "the boundary lists every file as added";
  EXPECT_EQ(shallow.files[0].status, ChangeStatus::added);

  const auto full = details_of(origin.path(), second);
  EXPECT_EQ(full.parents.size(), 1u);
  EXPECT_FALSE(full.shallow_boundary);
  EXPECT_EQ(full.files.size(), 1u);
}

TEST_F(DetailsFixture, EmptyCommitHasNoFiles) {
  TempRepo repo;
  repo.commit("a.txt", "1\n");
  repo.git({"commit", "-q", "--allow-empty", "-m", "nothing"});
  const auto d = details_of(repo.path(), repo.head());
  EXPECT_EQ(d.message, "nothing");
  EXPECT_TRUE(d.files.empty());
}

std::string meta(std::initializer_list<std::string> pieces) {
  std::string out;
  bool first = true;
  for (const auto& p : pieces) {
    if (!first) out += '\0';
    out += p;
    first = false;
  }
  return out;
}

TEST_F(DetailsFixture, TheRepositorysLogOutputEncodingChangesNothing) {
  TempRepo repo;
  const std::string first = repo.commit("a.txt", "1\n", "first");
  const std::string second = repo.commit("b.txt", "2\n", "caf\xC3\xA9\n\nbody");
  repo.git({"config", "i18n.logOutputEncoding", "UTF-16LE"});
  const auto d = details_of(repo.path(), second);
  EXPECT_EQ(d.hash, second);
  EXPECT_EQ(d.parents, std::vector<std::string>{first});
  EXPECT_EQ(d.author, "Test User");
  EXPECT_EQ(d.message, "caf\xC3\xA9\n\nbody");
  ASSERT_EQ(d.files.size(), 1u);
  EXPECT_EQ(d.files[0].path, "b.txt");
}

TEST(ParseMeta, FieldsTimesDecorationsAndMessage) {
  const std::string h(40, 'e');
  auto d = parse_meta(meta({h, "", "A", "a@x", "letters", "C", "c@x", "-5",
                            "tag: v1, grafted", std::string("msg\0with nul\n \t\n", 16)}));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->author_time, 0);
  EXPECT_EQ(d->commit_time, -5);
  EXPECT_TRUE(d->shallow_boundary);
  EXPECT_EQ(d->message, std::string("msg\0with nul", 12)) << "NULs after the ninth stay";
  EXPECT_TRUE(d->files.empty());

  auto with_parent = parse_meta(meta({h, h, "A", "a@x", "1", "C", "c@x", "2", "grafted", "m"}));
  ASSERT_TRUE(with_parent);
  EXPECT_FALSE(with_parent->shallow_boundary) << "grafted with parents is no boundary";

  EXPECT_FALSE(parse_meta(meta({h, "", "A", "a@x", "1", "C", "c@x", "2", "grafted"})));
  EXPECT_FALSE(parse_meta(meta({"not hex", "", "A", "a@x", "1", "C", "c@x", "2", "", "m"})));
  EXPECT_FALSE(parse_meta(meta({"", "", "A", "a@x", "1", "C", "c@x", "2", "", "m"})));
  EXPECT_FALSE(parse_meta(meta({"a", "", "A", "a@x", "1", "C", "c@x", "2", "", "m"})));
  EXPECT_FALSE(parse_meta(meta({h, "5", "A", "a@x", "1", "C", "c@x", "2", "", "m"})));
}

TEST(ParseFiles, WalksRawAndNumstatEntries) {
  std::string out;
  auto field = [&](const std::string& f) {
    out += f;
    out += '\0';
  };
  field(":100644 100644 aaa bbb M");
  field("a\tb.txt");
  field(":100644 100644 aaa bbb R086");
  field("from.txt");
  field("to.txt");
  field(":100644 100644 aaa bbb X");
  field("unknown.txt");
  field("3\t4\ta\tb.txt");
  field("5\t0\t");
  field("from.txt");
  field("to.txt");
  field("no tabs");
  field("+1\t-\tunknown.txt");
  const auto files = parse_files(out);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], (FileChange{"a\tb.txt", std::nullopt, ChangeStatus::modified, 3, 4}))
      << "only the first two tabs separate the counts";
  EXPECT_EQ(files[1], (FileChange{"to.txt", "from.txt", ChangeStatus::renamed, 5, 0}));
  EXPECT_TRUE(parse_files("").empty());

  std::string truncated = ":100644 100644 aaa bbb A";
  truncated += '\0';
  truncated += "";
  EXPECT_TRUE(parse_files(truncated).empty()) << "a raw entry without its path ends the walk";
}

TEST(ParseCount, UnsignedDecimalsOnly) {
  EXPECT_EQ(parse_count("12"), 12u);
  EXPECT_EQ(parse_count("+3"), 3u);
  EXPECT_EQ(parse_count("4294967295"), 4294967295u);
  EXPECT_EQ(parse_count("4294967296"), std::nullopt);
  EXPECT_EQ(parse_count("-"), std::nullopt);
  EXPECT_EQ(parse_count(""), std::nullopt);
  EXPECT_EQ(parse_count("1\xff"), std::nullopt);
}

TEST(DetailsJson, EveryKeyInByteOrder) {
  CommitDetails d;
  d.hash = "ab";
  d.parents = {"cd"};
  d.author = "A";
  d.author_email = "a@x";
  d.author_time = -86400;
  d.committer = "C";
  d.committer_email = "c@x";
  d.commit_time = 5;
  d.message = "m";
  d.files = {FileChange{"p", std::nullopt, ChangeStatus::type_changed, std::nullopt, std::nullopt},
             FileChange{"n", "o", ChangeStatus::copied, 0, 2}};
  EXPECT_EQ(serialize(d).dump(),
            R"({"author":"A","authorEmail":"a@x","authorTime":-86400,"commitTime":5,)"
            R"("committer":"C","committerEmail":"c@x","files":[)"
            R"({"additions":null,"deletions":null,"oldPath":null,"path":"p","status":"T"},)"
            R"({"additions":0,"deletions":2,"oldPath":"o","path":"n","status":"C"}],)"
            R"("hash":"ab","message":"m","parents":["cd"],"shallowBoundary":false})");
}

}  // namespace
}  // namespace vyn::git::details

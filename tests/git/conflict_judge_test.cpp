// Judging conflicted files for marker lines: the marker rule, the files that are never read,
// the byte budget and the cache; and the attributes read through check-attr.
#include "core/git/conflict_judge.h"

#include <gtest/gtest.h>

#include "core/git/runner.h"
#include "tests/support/temp_repo.h"

namespace vyn::git::progress {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::TempDir;
using testing::TempRepo;
using testing::write_file;
using S = ConflictState;

TEST(MarkerLine, Rules) {
  struct Case {
    std::string content;
    std::uint32_t size;
    bool markers;
  };
  const Case cases[] = {
      {"a\n<<<<<<< HEAD\nb\n", 7, true},
      {">>>>>>> theirs\n", 7, true},
      {">>>>>>>\tx\n", 7, true},
      {"<<<<<<<\n", 7, true},
      {"<<<<<<<\r\n", 7, true},
      {"x\n>>>>>>> at the end without newline", 7, true},
      {"<<<<<<<< eight\n", 7, false},
      {"<<<<<< six\n", 7, false},
      {"=======\n", 7, false},
      {"<<<<<<<x\n", 7, false},
      {" <<<<<<< indented\n", 7, false},
      {"<<<<<<<>>>>>>> mixed\n", 7, false},
      {"", 7, false},
      {"<<<<<<<<<< ten\n", 10, true},
      {"<<<<<<< seven\n>>>>>>> seven\n", 10, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_marker_line(c.content, c.size), c.markers) << c.content << " size " << c.size;
  }
}

struct ConflictJudging : ::testing::Test {
  TempDir root;
  JudgeCache cache;

  std::vector<ConflictState> judge(const std::vector<JudgeItem>& items,
                                   std::uint64_t budget = kJudgeBudgetBytes) {
    return judge_files(root.path(), items, budget, cache);
  }
};

TEST_F(ConflictJudging, WhatCannotBeJudged) {
  write_file(root / "markers.txt", "<<<<<<< HEAD\nours\n=======\ntheirs\n>>>>>>> b\n");
  write_file(root / "resolved.txt", "merged\n");
  write_file(root / "empty.txt", "");
  write_file(root / "nul.txt", "<<<<<<< HEAD\n\0\n"s);
  write_file(root / "big.txt", std::string(9u << 20, 'x'));
  fs::create_symlink("markers.txt", root / "link.txt");
  fs::create_directory(root / "folder");
  TempDir outside;
  write_file(outside / "escape.txt", "<<<<<<< HEAD\n");
  fs::create_directory_symlink(outside.path(), root / "out");

  const std::vector<JudgeItem> items = {
      {"markers.txt", 7}, {"resolved.txt", 7}, {"empty.txt", 7}, {"nul.txt", 7},
      {"big.txt", 7},     {"link.txt", 7},     {"folder", 7},    {"missing.txt", 7},
      {"out/escape.txt", 7}, {"../escape.txt", 7}, {"sub/..", 7},
  };
  EXPECT_EQ(judge(items), (std::vector<S>{S::markers, S::resolved, S::resolved, S::undecided,
                                          S::undecided, S::undecided, S::undecided, S::undecided,
                                          S::undecided, S::undecided, S::undecided}));
  EXPECT_EQ(judge_files(root / "no such root", {{"markers.txt", 7}}, kJudgeBudgetBytes, cache),
            std::vector<S>{S::undecided});
}

TEST_F(ConflictJudging, BudgetIsSharedInItemOrder) {
  write_file(root / "a", "<<<<<<< a\n");  // 10 bytes
  write_file(root / "b", "<<<<<<< b\n");
  write_file(root / "c", "ok\n");
  EXPECT_EQ(judge({{"a", 7}, {"b", 7}, {"c", 7}}, 13),
            (std::vector<S>{S::markers, S::undecided, S::resolved}));
  EXPECT_EQ(cache.size(), 2u) << "a file over the budget is not cached";
  EXPECT_EQ(judge({{"b", 7}}, 10), std::vector<S>{S::markers});
}

TEST_F(ConflictJudging, CacheAnswersUntilTheFileChanges) {
  const fs::path file = root / "f";
  write_file(file, "<<<<<<< HEAD\n");
  ASSERT_EQ(judge({{"f", 7}}), std::vector<S>{S::markers});
  // A budget of zero proves that nothing is read: only the cache can answer.
  EXPECT_EQ(judge({{"f", 7}}, 0), std::vector<S>{S::markers});
  EXPECT_EQ(judge({{"f", 8}}, 0), std::vector<S>{S::undecided}) << "the marker size is part of the key";

  const auto before = fs::last_write_time(file);
  write_file(file, "resolved now\n");
  fs::last_write_time(file, before + std::chrono::seconds(1));
  EXPECT_EQ(judge({{"f", 7}}, 0), std::vector<S>{S::undecided});
  EXPECT_EQ(judge({{"f", 7}}), std::vector<S>{S::resolved});
  EXPECT_EQ(judge({{"f", 7}}, 0), std::vector<S>{S::resolved});
}

TEST(JudgeCacheBound, EmptiedWhenFull) {
  JudgeCache cache;
  for (std::size_t i = 0; i < kJudgeCacheLimit; ++i) {
    cache.store("/f" + std::to_string(i), FileKey{}, S::resolved);
  }
  EXPECT_EQ(cache.size(), kJudgeCacheLimit);
  cache.store("/one more", FileKey{}, S::markers);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.lookup("/one more", FileKey{}), S::markers);
  EXPECT_EQ(cache.lookup("/f0", FileKey{}), std::nullopt);
}

TEST(ResolveInRoot, ParentMustStayInside) {
  TempDir root;
  fs::create_directories(root / "a/b");
  fs::create_directory_symlink("a/b", root / "shortcut");
  EXPECT_EQ(resolve_in_root(root.path(), "shortcut/f"), root.path() / "a/b/f");
  EXPECT_EQ(resolve_in_root(root.path(), "f"), root.path() / "f");
  EXPECT_EQ(resolve_in_root(root.path(), "a/../f"), root.path() / "f");
  EXPECT_EQ(resolve_in_root(root.path(), "../f"), std::nullopt);
  EXPECT_EQ(resolve_in_root(root.path(), "/etc/passwd"), std::nullopt);
  EXPECT_EQ(resolve_in_root(root.path(), "a/.."), std::nullopt);
  EXPECT_EQ(resolve_in_root(root.path(), "missing/f"), std::nullopt);
  // A sibling whose name merely starts with the root's name is outside it.
  const fs::path sibling = root.path().string() + "-sibling";
  fs::create_directory(sibling);
  EXPECT_EQ(resolve_in_root(root.path(), "../" + sibling.filename().string() + "/f"),
            std::nullopt);
  fs::remove(sibling);
}

TEST(ConflictAttrsRead, ValuesAndBatches) {
  TempRepo repo;
  repo.write(".gitattributes",
             "bin merge=binary\n"
             "unset -merge\n"
             "union merge=union\n"
             "wide conflict-marker-size=10\n"
             "plus conflict-marker-size=+12\n"
             "huge conflict-marker-size=2000\n"
             "zero conflict-marker-size=0\n"
             "word conflict-marker-size=ten\n"
             "p149 conflict-marker-size=9\n");
  std::vector<std::string> paths = {"plain", "bin",  "unset", "union", "wide",
                                    "plus",  "huge", "zero",  "word",  "with space"};
  for (int i = static_cast<int>(paths.size()); i < 150; ++i) paths.push_back("p" + std::to_string(i));
  GitRunner runner{CommandLog::create()};
  auto attrs = read_conflict_attrs(runner, repo.path(), paths);
  ASSERT_TRUE(attrs) << attrs.error().message;
  ASSERT_EQ(attrs->size(), 150u);
  const std::vector<std::optional<ConflictAttrs>> first = {
      ConflictAttrs{7, true},  ConflictAttrs{7, false}, ConflictAttrs{7, false},
      ConflictAttrs{7, true},  ConflictAttrs{10, true}, ConflictAttrs{12, true},
      ConflictAttrs{0, true},  ConflictAttrs{7, true},  ConflictAttrs{7, true},
      ConflictAttrs{7, true},
  };
  EXPECT_EQ(std::vector(attrs->begin(), attrs->begin() + 10), first);
  EXPECT_EQ((*attrs)[149], (ConflictAttrs{9, true})) << "the second batch is read too";

  TempDir not_repo;
  auto outside = read_conflict_attrs(runner, not_repo.path(), {"a", "b"});
  ASSERT_TRUE(outside);
  EXPECT_EQ(*outside, (std::vector<std::optional<ConflictAttrs>>{std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace vyn::git::progress

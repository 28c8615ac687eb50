/*
 * Checks that a CommitStore copy, made both by copy construction and by copy assignment, keeps
 * working once its source is destroyed. Appending a commit by an author the store already holds
 * reuses that author's index instead of adding a new one, so the author count stays at two.
 */
#include "core/repo/commit_store.h"

#include <memory>
#include <optional>

#include <gtest/gtest.h>

namespace vyn::repo {
namespace {

TEST(CommitStore, ACopyOutlivesItsSourceAndKeepsSharingAuthors) {
  auto source = std::make_unique<CommitStore>();
  const NodeId parent = 0;
  source->append(1, {}, std::string(40, 'a'), "a@example.org", 10, 10, "first");
  source->append(2, std::span<const NodeId>(&parent, 1), std::string(40, 'b'), "b@example.org",
                 11, 11, "second");

  std::optional<CommitStore> copy(*source);
  source.reset();
  // Neither author is the one just appended, so the lookup goes through the author index.
  copy->append(3, {}, std::string(40, 'a'), "a@example.org", 12, 12, "third");
  ASSERT_EQ(copy->size(), 3u);
  EXPECT_EQ(copy->author_count(), 2u);
  EXPECT_EQ(copy->author_index(2), copy->author_index(0));
  EXPECT_EQ(copy->subject(2), "third");

  CommitStore assigned;
  assigned = *copy;
  copy.reset();
  assigned.append(4, {}, std::string(40, 'b'), "b@example.org", 13, 13, "fourth");
  EXPECT_EQ(assigned.author_count(), 2u);
  EXPECT_EQ(assigned.author_index(3), assigned.author_index(1));
}

}  // namespace
}  // namespace vyn::repo

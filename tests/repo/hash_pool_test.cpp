/*
 * Tests HashPool, which gives each distinct text a NodeId, counting from 0 in the order the texts
 * are first interned, and maps ids back to the exact text. The cases cover texts of any width and
 * letter case, many ids that differ only at the end, batch interning with intern_all matching
 * one-by-one interning, lookup by prefix, and reserve_like preallocation that keeps memory_bytes
 * unchanged while the pool fills.
 */
#include "core/repo/hash_pool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vyn::repo {
namespace {

// Builds a `digits`-long id: 'a' filler followed by n as 16 lowercase hex digits, so numbered(255)
// is 24 'a's then 00000000000000ff; digits must be at least 16, and tail has room for the 16
// digits plus the terminator.
std::string numbered(std::size_t n, std::size_t digits = 40) {
  char tail[17];
  std::snprintf(tail, sizeof tail, "%016zx", n);
  return std::string(digits - 16, 'a') + tail;  // ids that differ only in their last bytes
}

TEST(HashPool, KeepsEveryTextExactly) {
  HashPool pool;
  const std::vector<std::string> texts = {
      "short",                               // before any canonical id is known
      std::string(40, 'c'),                  // fixes the width at 20 bytes
      "ABCDEF" + std::string(34, '0'),       // upper case: kept as text, not folded
      std::string(64, 'e'),                  // another width than the pool's
      "0123456789abcdef0123456789abcdef01234567",
      "",
  };
  // Ids must equal the positions 0 to 5; interning the same text again and find must both return
  // that id, and text must return the bytes unchanged.
  std::vector<NodeId> ids;
  for (const auto& text : texts) ids.push_back(pool.intern(text));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(ids[i], i);
    EXPECT_EQ(pool.intern(texts[i]), ids[i]) << texts[i];
    EXPECT_EQ(pool.find(texts[i]), ids[i]) << texts[i];
    EXPECT_EQ(pool.text(ids[i]), texts[i]);
  }
  EXPECT_EQ(pool.size(), texts.size());
  // The lower-case form of the upper-case text is not found, so no case folding happens; 40 'd's
  // was never interned.
  EXPECT_EQ(pool.find("abcdef" + std::string(34, '0')), std::nullopt);
  EXPECT_EQ(pool.find(std::string(40, 'd')), std::nullopt);
}

TEST(HashPool, ManySimilarIdsStayDistinct) {
  HashPool pool;
  // 200000 ids that share their first 24 characters; the stride of 997 then samples about 200 of
  // them.
  for (std::size_t n = 0; n < 200000; ++n) ASSERT_EQ(pool.intern(numbered(n)), n);
  for (std::size_t n = 0; n < 200000; n += 997) {
    ASSERT_EQ(pool.find(numbered(n)), n);
    ASSERT_EQ(pool.text(static_cast<NodeId>(n)), numbered(n));
  }
  // One past the last interned number must be absent.
  EXPECT_EQ(pool.find(numbered(200000)), std::nullopt);
}

TEST(HashPool, InterningManyAtOnceGivesTheIdsOfOneByOne) {
  // n % 3000 over 5000 rounds repeats 2000 ids, and numbered(5) already sits at index 1, so both
  // batches must reuse earlier ids.
  std::vector<std::string> texts = {"odd one", numbered(5), "UPPER" + std::string(35, '0')};
  for (std::size_t n = 0; n < 5000; ++n) texts.push_back(numbered(n % 3000));  // repeats too
  std::vector<std::string_view> views(texts.begin(), texts.end());
  HashPool one_by_one;
  std::vector<NodeId> expected;
  for (const auto& text : texts) expected.push_back(one_by_one.intern(text));
  HashPool at_once;
  std::vector<NodeId> ids;
  // Splitting after two texts makes the second intern_all continue a pool the first one filled,
  // rather than start empty.
  at_once.intern_all(std::span<const std::string_view>(views).subspan(0, 2), ids);
  std::vector<NodeId> rest;
  at_once.intern_all(std::span<const std::string_view>(views).subspan(2), rest);
  ids.insert(ids.end(), rest.begin(), rest.end());
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(at_once.size(), one_by_one.size());
  EXPECT_EQ(at_once.find(numbered(2999)), one_by_one.find(numbered(2999)));
}

TEST(HashPool, FindsIdsByPrefix) {
  HashPool pool;
  pool.intern("abcd" + std::string(36, '1'));
  pool.intern("abce" + std::string(36, '1'));
  pool.intern("abcd" + std::string(36, '2'));
  pool.intern("ABCD-not-canonical");
  // Results come in id order; "ABCD" matches only the non-canonical text, so prefix matching is
  // case-sensitive as well.
  EXPECT_EQ(pool.with_prefix("abcd"), (std::vector<NodeId>{0, 2}));
  EXPECT_EQ(pool.with_prefix("abc"), (std::vector<NodeId>{0, 1, 2}));
  EXPECT_EQ(pool.with_prefix("abcd1"), (std::vector<NodeId>{0}));
  EXPECT_EQ(pool.with_prefix("ABCD"), (std::vector<NodeId>{3}));
  EXPECT_TRUE(pool.with_prefix("abcg").empty());
}

TEST(HashPool, AReservedPoolFillsAlikeWithoutMovingItsTable) {
  HashPool big;
  for (std::size_t n = 0; n < 5000; ++n) big.intern(numbered(n));
  HashPool reserved;
  // reserve_like sizes the empty pool for what `big` holds, so memory_bytes measured here is the
  // figure the filling must not change.
  reserved.reserve_like(big);
  const std::size_t before = reserved.memory_bytes();
  for (std::size_t n = 0; n < 5000; ++n) ASSERT_EQ(reserved.intern(numbered(n)), n);
  EXPECT_EQ(reserved.memory_bytes(), before) << "nothing grew while filling up";
  for (std::size_t n = 0; n < 5000; n += 499) {
    EXPECT_EQ(reserved.find(numbered(n)), n);
    EXPECT_EQ(reserved.text(static_cast<NodeId>(n)), numbered(n));
  }
}

}  // namespace
}  // namespace vyn::repo

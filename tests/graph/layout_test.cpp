#include "core/graph/layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/graph/row_layouts.h"

namespace vyn::graph {
namespace {

constexpr EdgeHalf T = EdgeHalf::top;
constexpr EdgeHalf B = EdgeHalf::bottom;
constexpr EdgeHalf F = EdgeHalf::full;

struct Row {
  NodeId commit;
  std::vector<NodeId> parents;
  RowLayout expected;
};

struct LayoutCase {
  std::string name;
  std::vector<Row> rows;
  std::size_t in_use_after;
  std::uint16_t counter_after;
  std::uint16_t widest_after;
};

// Commits are named by small numbers; 100 and up are parents that never get a row.
TEST(LaneAllocator, LaysOutTheTableOfShapes) {
  const std::vector<LayoutCase> cases = {
      {"root on a fresh allocator", {{1, {}, {{}, 0, 0}}}, 0, 1, 0},
      {"linear chain",
       {{1, {2}, {{{0, 0, 0, B}}, 0, 0}},
        {2, {3}, {{{0, 0, 0, T}, {0, 0, 0, B}}, 0, 0}},
        {3, {}, {{{0, 0, 0, T}}, 0, 0}}},
       0,
       1,
       0},
      {"merge whose second parent nobody expects",
       {{1, {2}, {{{0, 0, 0, B}}, 0, 0}},
        {2, {3, 4}, {{{0, 0, 0, T}, {0, 0, 0, B}, {0, 1, 1, B}}, 0, 0}}},
       2,
       2,
       1},
      {"merge whose second parent a lane already expects",
       {{1, {4}, {{{0, 0, 0, B}}, 0, 0}},
        {2, {3, 4}, {{{0, 0, 0, F}, {1, 1, 1, B}, {1, 0, 0, B}}, 1, 1}}},
       2,
       2,
       1},
      {"duplicate parents give one edge",
       {{1, {2, 3, 3, 2}, {{{0, 0, 0, B}, {0, 1, 1, B}}, 0, 0}}},
       2,
       2,
       1},
      {"two tips sharing a parent converge and free the last lane",
       {{1, {3}, {{{0, 0, 0, B}}, 0, 0}},
        {2, {3}, {{{0, 0, 0, F}, {1, 1, 1, B}}, 1, 1}},
        {3, {100}, {{{0, 0, 0, T}, {1, 0, 1, T}, {0, 0, 0, B}}, 0, 0}}},
       1,
       2,
       1},
      {"a new tip takes the lowest free lane",
       {{1, {11}, {{{0, 0, 0, B}}, 0, 0}},
        {2, {12}, {{{0, 0, 0, F}, {1, 1, 1, B}}, 1, 1}},
        {3, {13}, {{{0, 0, 0, F}, {1, 1, 1, F}, {2, 2, 2, B}}, 2, 2}},
        {12, {}, {{{0, 0, 0, F}, {1, 1, 1, T}, {2, 2, 2, F}}, 1, 1}},
        {4, {14}, {{{0, 0, 0, F}, {2, 2, 2, F}, {1, 1, 3, B}}, 1, 3}}},
       3,
       4,
       2},
      {"the first parent stays on the commit's lane though another lane expects it",
       {{1, {5}, {{{0, 0, 0, B}}, 0, 0}},
        {2, {5}, {{{0, 0, 0, F}, {1, 1, 1, B}}, 1, 1}}},
       2,
       2,
       1},
      {"a lane expecting a missing parent passes every later row",
       {{1, {100}, {{{0, 0, 0, B}}, 0, 0}},
        {2, {}, {{{0, 0, 0, F}}, 1, 1}},
        {3, {}, {{{0, 0, 0, F}}, 1, 2}}},
       1,
       3,
       1},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    LaneAllocator lanes;
    for (const Row& row : c.rows) {
      EXPECT_EQ(lanes.push(row.commit, row.parents), row.expected) << "row " << row.commit;
    }
    EXPECT_EQ(lanes.in_use(), c.in_use_after);
    EXPECT_EQ(lanes.colour_counter(), c.counter_after);
    EXPECT_EQ(lanes.widest_lane(), c.widest_after);
  }
}

TEST(LaneAllocator, UncommittedRowSitsAboveHead) {
  // The uncommitted row is a pseudo-commit nobody expects, with HEAD as its only parent.
  constexpr NodeId kUncommitted = 0xFFFFFFFEu;
  LaneAllocator lanes;
  EXPECT_EQ(lanes.push(kUncommitted, std::vector<NodeId>{1}), (RowLayout{{{0, 0, 0, B}}, 0, 0}));
  EXPECT_EQ(lanes.push(1, std::vector<NodeId>{}), (RowLayout{{{0, 0, 0, T}}, 0, 0}));
}

TEST(LaneAllocator, PastTheCapTheLastLaneIsReused) {
  LaneState full;
  for (std::size_t j = 0; j < LaneAllocator::kLaneCap; ++j) {
    full.expected.push_back(static_cast<NodeId>(1000 + j));
    full.colours.push_back(static_cast<std::uint16_t>(j));
  }
  full.colour_counter = 7;
  full.widest_lane = 65535;
  LaneAllocator lanes;
  lanes.restore(full);
  RowLayout row = lanes.push(1, std::vector<NodeId>{2, 3});
  EXPECT_EQ(row.lane, 65535);
  EXPECT_EQ(row.color, 7);
  ASSERT_EQ(row.edges.size(), LaneAllocator::kLaneCap + 2);
  EXPECT_EQ(row.edges[65535], (Edge{65535, 65535, 65535, F}));
  EXPECT_EQ(row.edges[65536], (Edge{65535, 65535, 7, B}));
  // The second parent finds no free lane either and takes over lane 65535 again.
  EXPECT_EQ(row.edges[65537], (Edge{65535, 65535, 8, B}));
  EXPECT_EQ(lanes.in_use(), LaneAllocator::kLaneCap);
  EXPECT_EQ(lanes.widest_lane(), 65535);
  EXPECT_EQ(lanes.save().expected.back(), 3u);
}

TEST(LaneAllocator, ColourCounterWrapsAfter65536Colours) {
  LaneAllocator lanes;
  for (std::uint32_t i = 0; i < 65536; ++i) {
    ASSERT_EQ(lanes.push(i, {}).color, static_cast<std::uint16_t>(i));
  }
  EXPECT_EQ(lanes.colour_counter(), 0);
  EXPECT_EQ(lanes.push(70000, {}).color, 0);
  EXPECT_EQ(lanes.widest_lane(), 0);
}

TEST(LaneAllocator, ResetRestoresTheInitialState) {
  LaneAllocator lanes;
  lanes.push(1, std::vector<NodeId>{2, 3, 4});
  lanes.reset();
  EXPECT_EQ(lanes.in_use(), 0u);
  EXPECT_EQ(lanes.colour_counter(), 0);
  EXPECT_EQ(lanes.widest_lane(), 0);
  EXPECT_EQ(lanes.push(2, {}), (RowLayout{{}, 0, 0}));
}

// A random history in row order (children before parents): a few tips, merges, octopus merges,
// repeated parents and parents that never get a row.
std::vector<std::vector<NodeId>> random_history(std::mt19937& rng, std::size_t n) {
  std::vector<std::vector<NodeId>> parents(n);
  std::uniform_int_distribution<int> percent(0, 99);
  for (std::size_t i = 0; i < n; ++i) {
    int roll = percent(rng);
    std::size_t count = roll < 10 ? 0 : roll < 75 ? 1 : roll < 93 ? 2 : 3 + percent(rng) % 3;
    for (std::size_t k = 0; k < count; ++k) {
      if (i + 1 < n && percent(rng) < 90) {
        // Mostly near parents, so that lanes meet again.
        std::size_t span = std::min<std::size_t>(n - i - 1, percent(rng) < 70 ? 4 : n);
        parents[i].push_back(static_cast<NodeId>(i + 1 + rng() % span));
      } else {
        parents[i].push_back(static_cast<NodeId>(n + rng() % 3));  // never laid out
      }
      if (percent(rng) < 5) parents[i].push_back(parents[i].back());
    }
  }
  return parents;
}

// What a row hands on at its bottom edge, and what the next row takes at its top: lane → colour.
using Ends = std::vector<std::pair<std::uint16_t, std::uint16_t>>;

Ends lower_ends(const RowLayout& row) {
  Ends ends;
  for (const Edge& e : row.edges) {
    if (e.half != EdgeHalf::top) ends.emplace_back(e.to, e.color);
  }
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  return ends;
}

Ends upper_ends(const RowLayout& row) {
  Ends ends;
  for (const Edge& e : row.edges) {
    if (e.half != EdgeHalf::bottom) ends.emplace_back(e.from, e.color);
  }
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  return ends;
}

TEST(LaneAllocator, RandomHistoriesDrawWithoutBrokenLines) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 4000; ++round) {
    const std::size_t n = 1 + rng() % 40;
    const auto history = random_history(rng, n);
    LaneAllocator lanes;
    std::vector<RowLayout> rows;
    for (std::size_t i = 0; i < n; ++i) {
      rows.push_back(lanes.push(static_cast<NodeId>(i), history[i]));
    }
    for (std::size_t i = 0; i < n; ++i) {
      SCOPED_TRACE("round " + std::to_string(round) + ", row " + std::to_string(i));
      const RowLayout& row = rows[i];
      for (const Edge& e : row.edges) {
        if (e.half == EdgeHalf::top) {
          ASSERT_EQ(e.to, row.lane);
        } else if (e.half == EdgeHalf::bottom) {
          ASSERT_EQ(e.from, row.lane);
        } else {
          ASSERT_EQ(e.from, e.to);
        }
      }
      if (i + 1 < n) {
        // Every line leaving this row continues into the next one, same lane, same colour.
        ASSERT_EQ(lower_ends(row), upper_ends(rows[i + 1]));
      }
      if (i == 0) {
        ASSERT_TRUE(upper_ends(row).empty());
      }
    }
  }
}

TEST(RowLayouts, ReplayFromCheckpointsGivesTheRowsOfAFullRun) {
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    const std::size_t n = 1 + rng() % 1500;
    const auto history = random_history(rng, n);
    LaneAllocator lanes;
    std::vector<RowLayout> full;
    RowLayouts stored;
    for (std::size_t i = 0; i < n; ++i) {
      full.push_back(lanes.push(static_cast<NodeId>(i), history[i]));
      stored.push(static_cast<NodeId>(i), history[i]);
    }
    ASSERT_EQ(stored.size(), n);
    EXPECT_EQ(stored.widest_lane(), lanes.widest_lane());
    auto input = [&](std::size_t r) {
      return std::pair<NodeId, std::span<const NodeId>>(static_cast<NodeId>(r), history[r]);
    };
    for (int page = 0; page < 10; ++page) {
      std::size_t first = rng() % n;
      std::size_t end = std::min(n, first + 1 + rng() % 600);
      std::vector<RowLayout> got;
      stored.layouts(first, end, input, got);
      ASSERT_EQ(got.size(), end - first);
      for (std::size_t r = first; r < end; ++r) ASSERT_EQ(got[r - first], full[r]) << "row " << r;
    }
  }
}

TEST(Edge, WritesKeysInByteOrder) {
  EXPECT_EQ((Edge{2, 1, 5, B}).serialize().dump(), R"({"color":5,"from":2,"half":"bottom","to":1})");
  EXPECT_EQ((Edge{3, 3, 0, F}).serialize().dump(), R"({"color":0,"from":3,"half":"full","to":3})");
  EXPECT_EQ((Edge{65535, 65535, 65535, T}).serialize().dump(),
            R"({"color":65535,"from":65535,"half":"top","to":65535})");
}

}  // namespace
}  // namespace vyn::graph

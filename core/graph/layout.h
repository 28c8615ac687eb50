// The lane layout of the commit graph: assigns each history row, newest first, a lane and a
// colour and computes the segments drawn within the row. Commits are named by small integer ids
// (the caller interns hashes), so comparing two commits is one integer compare. A LaneAllocator
// is a plain single-threaded value; it never looks ahead, each row depends only on earlier ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vyn::graph {

// A commit as the layout knows it. The caller maps every distinct hash to one id.
using NodeId = std::uint32_t;

// Never a commit: marks a free lane. Callers must not use it as an id.
inline constexpr NodeId kNoNode = 0xFFFFFFFFu;

// Declaration order is the wire order: "top", "bottom", "full".
enum class EdgeHalf : std::uint8_t { top, bottom, full };

std::string_view half_name(EdgeHalf half);

// One segment drawn within one row.
struct Edge {
  std::uint16_t from = 0;   // lane at the segment's upper end
  std::uint16_t to = 0;     // lane at its lower end
  std::uint16_t color = 0;  // colour number
  EdgeHalf half = EdgeHalf::full;

  // {color, from, half, to}
  nlohmann::json serialize() const;

  bool operator==(const Edge&) const = default;
};

// The layout of one row.
struct RowLayout {
  std::vector<Edge> edges;  // in the order they were made
  std::uint16_t lane = 0;   // the commit's lane
  std::uint16_t color = 0;  // the commit's colour

  bool operator==(const RowLayout&) const = default;
};

// The lane records of an allocator, enough to continue laying out from where it stood.
struct LaneState {
  std::vector<NodeId> expected;        // per lane in use; kNoNode for a free lane
  std::vector<std::uint16_t> colours;  // per lane in use
  std::uint16_t colour_counter = 0;
  std::uint16_t widest_lane = 0;

  bool operator==(const LaneState&) const = default;
};

class LaneAllocator {
 public:
  // More lanes than this are never handed out; the last one is reused instead.
  static constexpr std::size_t kLaneCap = 0x10000;

  // Lays out one row: `commit` with its parents in order (possibly empty). `out` is overwritten.
  void push(NodeId commit, std::span<const NodeId> parents, RowLayout& out);
  RowLayout push(NodeId commit, std::span<const NodeId> parents);
  // The same change of state as push(), without making the edges.
  void advance(NodeId commit, std::span<const NodeId> parents);

  // Back to the state of a new allocator.
  void reset();

  // The highest lane index handed out since creation or the last reset.
  std::uint16_t widest_lane() const { return widest_; }
  std::size_t in_use() const { return in_use_; }
  std::uint16_t colour_counter() const { return counter_; }

  LaneState save() const;
  void restore(const LaneState& state);
  // Appends the lanes in use to the two flat arrays (see LaneState).
  void save_lanes(std::vector<NodeId>& expected, std::vector<std::uint16_t>& colours) const;
  void restore(std::span<const NodeId> expected, std::span<const std::uint16_t> colours,
               std::uint16_t colour_counter, std::uint16_t widest_lane);

 private:
  template <bool kEdges>
  void lay_out(NodeId commit, std::span<const NodeId> parents, RowLayout* out);
  std::size_t free_lane();
  std::size_t first_expecting(NodeId node) const;

  // Lane records by index; records at or beyond in_use_ are free and only kept for reuse.
  std::vector<NodeId> expected_;
  std::vector<std::uint16_t> colours_;
  std::size_t in_use_ = 0;
  std::uint16_t counter_ = 0;
  std::uint16_t widest_ = 0;
};

}  // namespace vyn::graph

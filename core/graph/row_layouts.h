// The layouts of a growing list of rows without storing their edges: rows are laid out once as
// they arrive, the allocator's lanes are saved every kCheckpointInterval rows, and the layout of
// any row is made again on demand by replaying from the checkpoint before it. Replay runs the
// same allocator over the same input, so its rows are the ones a full run gives. Plain
// single-threaded value; const methods may run concurrently with each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/graph/layout.h"

namespace vyn::graph {

class RowLayouts {
 public:
  // Rows between checkpoints: a page replays at most this many rows more than it returns,
  // and the saved lanes cost (lanes in use × 6 bytes) per this many rows.
  static constexpr std::size_t kCheckpointInterval = 256;

  // Appends one row.
  void push(NodeId commit, std::span<const NodeId> parents);
  // Drops every row and the allocator's state.
  void reset();

  std::size_t size() const { return rows_; }
  std::uint16_t widest_lane() const { return tail_.widest_lane(); }
  std::size_t memory_bytes() const;

  // Layouts of rows first .. end - 1 (end <= size()), appended to `out`. `input(r)` gives row
  // r's node and parents as a pair (NodeId, span of NodeId); it must give what push() was given.
  template <class RowInput>
  void layouts(std::size_t first, std::size_t end, const RowInput& input,
               std::vector<RowLayout>& out) const {
    if (first >= end) return;
    LaneAllocator lanes;
    std::size_t row = restore_before(first, lanes);
    for (; row < first; ++row) {
      auto [node, parents] = input(row);
      lanes.advance(node, parents);
    }
    for (; row < end; ++row) {
      auto [node, parents] = input(row);
      out.emplace_back();
      lanes.push(node, parents, out.back());
    }
  }

 private:
  struct Checkpoint {
    std::size_t lanes_begin = 0;  // into the flat lane arrays
    std::uint32_t lane_count = 0;
    std::uint16_t colour_counter = 0;
    std::uint16_t widest_lane = 0;
  };

  // Puts `lanes` in the state before the checkpointed row at or before `row`; returns that row.
  std::size_t restore_before(std::size_t row, LaneAllocator& lanes) const;

  LaneAllocator tail_;  // the state after the last row
  std::size_t rows_ = 0;
  std::vector<Checkpoint> checkpoints_;  // checkpoint k: the state before row k × interval
  std::vector<NodeId> saved_expected_;
  std::vector<std::uint16_t> saved_colours_;
};

}  // namespace vyn::graph

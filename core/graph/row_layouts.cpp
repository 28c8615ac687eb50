#include "core/graph/row_layouts.h"

namespace vyn::graph {

void RowLayouts::push(NodeId commit, std::span<const NodeId> parents) {
  if (rows_ % kCheckpointInterval == 0) {
    Checkpoint checkpoint;
    checkpoint.lanes_begin = saved_expected_.size();
    tail_.save_lanes(saved_expected_, saved_colours_);
    checkpoint.lane_count = static_cast<std::uint32_t>(saved_expected_.size() -
                                                       checkpoint.lanes_begin);
    checkpoint.colour_counter = tail_.colour_counter();
    checkpoint.widest_lane = tail_.widest_lane();
    checkpoints_.push_back(checkpoint);
  }
  tail_.advance(commit, parents);
  ++rows_;
}

void RowLayouts::reset() {
  tail_.reset();
  rows_ = 0;
  std::vector<Checkpoint>().swap(checkpoints_);
  std::vector<NodeId>().swap(saved_expected_);
  std::vector<std::uint16_t>().swap(saved_colours_);
}

std::size_t RowLayouts::memory_bytes() const {
  return checkpoints_.capacity() * sizeof(Checkpoint) +
         saved_expected_.capacity() * sizeof(NodeId) +
         saved_colours_.capacity() * sizeof(std::uint16_t);
}

std::size_t RowLayouts::restore_before(std::size_t row, LaneAllocator& lanes) const {
  const std::size_t k = row / kCheckpointInterval;
  if (k >= checkpoints_.size()) return 0;  // no rows: nothing to replay
  const Checkpoint& checkpoint = checkpoints_[k];
  lanes.restore(
      std::span<const NodeId>(saved_expected_).subspan(checkpoint.lanes_begin,
                                                       checkpoint.lane_count),
      std::span<const std::uint16_t>(saved_colours_)
          .subspan(checkpoint.lanes_begin, checkpoint.lane_count),
      checkpoint.colour_counter, checkpoint.widest_lane);
  return k * kCheckpointInterval;
}

}  // namespace vyn::graph

/*
 * Assigns each commit row a lane and a colour and lists the segments drawn in that row, keeping
 * one record per lane of the commit that lane waits for. push and advance both run lay_out, which
 * first ends every lane waiting for the commit, then places a commit nobody waited for on a free
 * lane, then points lanes at its parents; only push records the edges. save and restore carry the
 * lanes in use, the colour counter and the widest lane, so layout can continue from a saved point;
 * reset returns to the empty state.
 */
#include "core/graph/layout.h"

#include <algorithm>

namespace vyn::graph {

namespace {

// Returned by first_expecting when no lane waits, and marks the commit's lane as not yet chosen in
// lay_out.
constexpr std::size_t kNoLane = static_cast<std::size_t>(-1);

}  // namespace

std::string_view half_name(EdgeHalf half) {
  switch (half) {
    case EdgeHalf::top:
      return "top";
    case EdgeHalf::bottom:
      return "bottom";
    case EdgeHalf::full:
      return "full";
  }
  // Reached only for a value outside the three named halves.
  return "full";
}

nlohmann::json Edge::serialize() const {
  return nlohmann::json{{"from", from}, {"to", to}, {"color", color}, {"half", half_name(half)}};
}

void LaneAllocator::push(NodeId commit, std::span<const NodeId> parents, RowLayout& out) {
  lay_out<true>(commit, parents, &out);
}

RowLayout LaneAllocator::push(NodeId commit, std::span<const NodeId> parents) {
  RowLayout out;
  lay_out<true>(commit, parents, &out);
  return out;
}

void LaneAllocator::advance(NodeId commit, std::span<const NodeId> parents) {
  lay_out<false>(commit, parents, nullptr);
}

void LaneAllocator::reset() {
  // Dropping the records (not just clearing) gives a long history's lane memory back.
  std::vector<NodeId>().swap(expected_);
  std::vector<std::uint16_t>().swap(colours_);
  in_use_ = 0;
  counter_ = 0;
  widest_ = 0;
}

// Returns the lowest free lane below in_use_, for example [5, kNoNode, 7] gives 1; otherwise it
// grows the range by one, appending a record only when none is kept from earlier use.
std::size_t LaneAllocator::free_lane() {
  for (std::size_t j = 0; j < in_use_; ++j) {
    if (expected_[j] == kNoNode) return j;
  }
  if (in_use_ < kLaneCap) {
    std::size_t lane = in_use_;
    if (expected_.size() <= lane) {
      expected_.push_back(kNoNode);
      colours_.push_back(0);
    }
    ++in_use_;
    return lane;
  }
  // Past the cap the last lane is taken over, whatever it expected.
  return kLaneCap - 1;
}

std::size_t LaneAllocator::first_expecting(NodeId node) const {
  for (std::size_t j = 0; j < in_use_; ++j) {
    if (expected_[j] == node) return j;
  }
  return kNoLane;
}

template <bool kEdges>
void LaneAllocator::lay_out(NodeId commit, std::span<const NodeId> parents, RowLayout* out) {
  auto emit = [out](std::size_t from, std::size_t to, std::uint16_t colour, EdgeHalf half) {
    if constexpr (kEdges) {
      out->edges.push_back(Edge{static_cast<std::uint16_t>(from), static_cast<std::uint16_t>(to),
                                colour, half});
    }
  };
  // Lanes opened later in this row lie at or beyond n, so the converge loop never visits them.
  const std::size_t n = in_use_;
  if constexpr (kEdges) {
    out->edges.clear();
    out->edges.reserve(n + parents.size());
  }

  // Converge: every lane waiting for this commit ends here; the first one carries it on.
  std::size_t lane = kNoLane;
  std::uint16_t colour = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const NodeId expected = expected_[j];
    if (expected == kNoNode) continue;
    if (expected != commit) {
      emit(j, j, colours_[j], EdgeHalf::full);
    } else if (lane == kNoLane) {
      lane = j;
      colour = colours_[j];
      emit(j, j, colour, EdgeHalf::top);
    } else {
      // A later lane waiting for the same commit draws into the commit's lane and is freed: with
      // lanes 0 and 2 waiting for commit 9, lane 0 carries it and lane 2 draws 2 to 0.
      emit(j, lane, colours_[j], EdgeHalf::top);
      expected_[j] = kNoNode;
    }
  }

  // Place a commit nobody waited for (a branch tip) on the lowest free lane.
  if (lane == kNoLane) {
    lane = free_lane();
    // The cast cannot lose the index, since free_lane never returns more than kLaneCap - 1, which
    // is 0xFFFF.
    widest_ = std::max(widest_, static_cast<std::uint16_t>(lane));
    // Colours are numbered in order of first use and wrap around at the 16-bit limit.
    colour = counter_++;
  }

  if (parents.empty()) {
    expected_[lane] = kNoNode;
  } else {
    // The first parent always continues on the commit's own lane, even when another lane
    // already waits for it; those lanes converge when the parent's row comes.
    expected_[lane] = parents[0];
    colours_[lane] = colour;
    emit(lane, lane, colour, EdgeHalf::bottom);
    for (std::size_t i = 1; i < parents.size(); ++i) {
      const NodeId parent = parents[i];
      // A parent listed twice gets one edge only.
      if (std::find(parents.begin(), parents.begin() + i, parent) != parents.begin() + i) {
        continue;
      }
      // A parent some lane already waits for is joined to that lane rather than given a new one.
      std::size_t b = first_expecting(parent);
      if (b == kNoLane) {
        b = free_lane();
        widest_ = std::max(widest_, static_cast<std::uint16_t>(b));
        expected_[b] = parent;
        colours_[b] = counter_++;
      }
      emit(lane, b, colours_[b], EdgeHalf::bottom);
    }
  }

  while (in_use_ > 0 && expected_[in_use_ - 1] == kNoNode) --in_use_;

  if constexpr (kEdges) {
    out->lane = static_cast<std::uint16_t>(lane);
    out->color = colour;
  }
}

LaneState LaneAllocator::save() const {
  LaneState state;
  save_lanes(state.expected, state.colours);
  state.colour_counter = counter_;
  state.widest_lane = widest_;
  return state;
}

void LaneAllocator::save_lanes(std::vector<NodeId>& expected,
                               std::vector<std::uint16_t>& colours) const {
  // Only lanes below in_use_ are appended; free lanes inside that range go in as kNoNode.
  expected.insert(expected.end(), expected_.begin(), expected_.begin() + in_use_);
  colours.insert(colours.end(), colours_.begin(), colours_.begin() + in_use_);
}

void LaneAllocator::restore(const LaneState& state) {
  restore(state.expected, state.colours, state.colour_counter, state.widest_lane);
}

void LaneAllocator::restore(std::span<const NodeId> expected,
                            std::span<const std::uint16_t> colours, std::uint16_t colour_counter,
                            std::uint16_t widest_lane) {
  // colours must hold at least as many entries as are copied from expected.
  in_use_ = std::min(expected.size(), kLaneCap);
  if (expected_.size() < in_use_) {
    expected_.resize(in_use_);
    colours_.resize(in_use_);
  }
  std::copy_n(expected.begin(), in_use_, expected_.begin());
  std::copy_n(colours.begin(), in_use_, colours_.begin());
  // Records beyond the restored range are marked free, so a lane that free_lane later reuses past
  // in_use_ does not keep an old commit.
  std::fill(expected_.begin() + in_use_, expected_.end(), kNoNode);
  counter_ = colour_counter;
  widest_ = widest_lane;
}

}  // namespace vyn::graph

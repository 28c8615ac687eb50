// Interning of object ids: every distinct commit hash the history model meets (a row's own or a
// parent's) gets one small dense id, and its text is kept once, as binary when it is a
// lower-case hexadecimal id of 40 or 64 digits. Plain single-threaded value; const methods may
// run concurrently with each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/graph/layout.h"

namespace vyn::repo {

using graph::NodeId;

class HashPool {
 public:
  // The id of `hash`, adding it when new. Ids count from 0 in the order hashes were added.
  NodeId intern(std::string_view hash);
  std::optional<NodeId> find(std::string_view hash) const;

  std::size_t size() const { return count_; }
  std::string text(NodeId id) const;
  void append_text(NodeId id, std::string& out) const;
  // Whether the hash's text begins with `prefix` (compared byte by byte, as text).
  bool starts_with(NodeId id, std::string_view prefix) const;

  std::size_t memory_bytes() const;

 private:
  static constexpr std::uint32_t kEmptySlot = 0xFFFFFFFFu;

  // Binary form of a canonical hash of the pool's width; false for any other text.
  bool pack(std::string_view hash, unsigned char* out) const;
  const unsigned char* bytes(NodeId id) const { return binary_.data() + std::size_t{id} * width_; }
  std::size_t slot_of(const unsigned char* packed) const;
  void grow();

  std::size_t width_ = 0;  // 20 or 32 bytes, fixed by the first canonical hash; 0 before
  std::size_t count_ = 0;
  std::vector<unsigned char> binary_;  // width_ bytes per id; zero for other texts
  std::vector<std::uint32_t> slots_;   // open addressing over the binary forms, ids
  // Hashes that are not canonical (never seen from git itself, but accepted all the same).
  std::unordered_map<NodeId, std::string> other_text_;
  std::unordered_map<std::string, NodeId> other_ids_;
};

}  // namespace vyn::repo

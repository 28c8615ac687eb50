// Interning of object ids: every distinct commit hash the history model meets (a row's own or a
// parent's) gets one small dense id, and its text is kept once, as binary when it is a
// lower-case hexadecimal id of 40 or 64 digits. Plain single-threaded value; const methods may
// run concurrently with each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/graph/layout.h"

namespace vyn::repo {

using graph::NodeId;

class HashPool {
 public:
  HashPool() : recent_(kRecent, kEmptySlot) {}

  // The id of `hash`, adding it when new. Ids count from 0 in the order hashes were added.
  NodeId intern(std::string_view hash);
  // intern() of each hash in order, into `ids`; faster for many hashes at once.
  void intern_all(std::span<const std::string_view> hashes, std::vector<NodeId>& ids);
  std::optional<NodeId> find(std::string_view hash) const;
  // Makes room for as many hashes as `like` holds, so that filling this pool up to that size
  // never grows the table or moves the stored hashes.
  void reserve_like(const HashPool& like);

  std::size_t size() const { return count_; }
  std::string text(NodeId id) const;
  void append_text(NodeId id, std::string& out) const;
  // Every id whose text begins with `prefix` (compared as text), ascending; one sequential
  // pass over the pool.
  std::vector<NodeId> with_prefix(std::string_view prefix) const;

  std::size_t memory_bytes() const;

 private:
  // A slot holds an id in its low half and the hash's top 32 bits (which also choose its home
  // slot) in its high half, so probing compares those bits before it touches the stored
  // binary (a cache miss) at all. Tables stay below 2^32 slots.
  static constexpr std::uint64_t kEmptySlot = ~std::uint64_t{0};

  // Binary form of a canonical hash of the pool's width; false for any other text.
  bool pack(std::string_view hash, unsigned char* out) const;
  const unsigned char* bytes(NodeId id) const { return binary_.data() + std::size_t{id} * width_; }
  std::uint64_t hash_of(const unsigned char* packed) const;
  NodeId intern_packed(const unsigned char* packed, std::uint64_t hash);
  bool recent_matches(std::uint64_t entry, std::uint64_t hash, const unsigned char* packed) const;
  std::size_t slot_of(const unsigned char* packed, std::uint64_t hash) const;
  void grow();

  std::size_t width_ = 0;  // 20 or 32 bytes, fixed by the first canonical hash; 0 before
  std::size_t count_ = 0;
  std::vector<unsigned char> binary_;  // width_ bytes per id; zero for other texts
  std::vector<std::uint64_t> slots_;   // open addressing over the binary forms
  // Ids met lately, by hash bits. A commit's own hash was usually met a few rows earlier as
  // its child's parent; finding it here saves two cache misses in the big table.
  static constexpr std::size_t kRecent = 8192;
  std::vector<std::uint64_t> recent_;  // kRecent slot entries, as in slots_
  // Hashes that are not canonical (never seen from git itself, but accepted all the same).
  std::unordered_map<NodeId, std::string> other_text_;
  std::unordered_map<std::string, NodeId> other_ids_;
};

}  // namespace vyn::repo

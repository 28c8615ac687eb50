#include "core/repo/hash_pool.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vyn::repo {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Digit values; -1 for everything else, upper case too: git prints lower case, and a hash's
// text is kept exactly.
constexpr std::array<std::int8_t, 256> kHexValue = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::int8_t>(c - 'a' + 10);
  return table;
}();

}  // namespace

bool HashPool::pack(std::string_view hash, unsigned char* out) const {
  if (hash.size() != width_ * 2) return false;
  int bad = 0;
  for (std::size_t i = 0; i < width_; ++i) {
    const int hi = kHexValue[static_cast<unsigned char>(hash[2 * i])];
    const int lo = kHexValue[static_cast<unsigned char>(hash[2 * i + 1])];
    bad |= hi | lo;  // negative when either is not a digit
    out[i] = static_cast<unsigned char>(hi << 4 | (lo & 0xF));
  }
  return bad >= 0;
}

std::uint64_t HashPool::hash_of(const unsigned char* packed) const {
  // Object ids from git are uniformly distributed already, but ids that differ only in their
  // last bytes must not pile up either: mix both ends.
  std::uint64_t head, tail;
  std::memcpy(&head, packed, sizeof head);
  std::memcpy(&tail, packed + width_ - sizeof tail, sizeof tail);
  std::uint64_t x = head * 0x9E3779B97F4A7C15ull ^ tail;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  return x ^ (x >> 29);
}

bool HashPool::recent_matches(std::uint64_t entry, std::uint64_t hash,
                              const unsigned char* packed) const {
  return entry != kEmptySlot && (entry >> 32) == (hash >> 32) &&
         std::memcmp(bytes(static_cast<NodeId>(entry)), packed, width_) == 0;
}

std::size_t HashPool::slot_of(const unsigned char* packed, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t tag = hash >> 32;
  std::size_t slot = static_cast<std::size_t>(tag) & mask;
  for (;; slot = (slot + 1) & mask) {
    const std::uint64_t entry = slots_[slot];
    if (entry == kEmptySlot) return slot;
    if ((entry >> 32) == tag &&
        std::memcmp(bytes(static_cast<NodeId>(entry)), packed, width_) == 0) {
      return slot;
    }
  }
}

void HashPool::grow() {
  // The home slot comes from the tag kept in each slot, so growing never reads the hashes.
  std::vector<std::uint64_t> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, kEmptySlot);
  const std::size_t mask = slots_.size() - 1;
  for (std::uint64_t entry : old) {
    if (entry == kEmptySlot) continue;
    std::size_t slot = static_cast<std::size_t>(entry >> 32) & mask;
    while (slots_[slot] != kEmptySlot) slot = (slot + 1) & mask;
    slots_[slot] = entry;
  }
}

void HashPool::reserve_like(const HashPool& like) {
  binary_.reserve(like.binary_.size());
  if (count_ == 0) {
    // Nothing to move: one table of the final size instead of every size on the way.
    std::size_t size = std::max<std::size_t>(slots_.size(), 1024);
    while ((like.count_ + 1) * 4 > size * 3) size *= 2;
    if (size != slots_.size()) slots_.assign(size, kEmptySlot);
    return;
  }
  while ((like.count_ + 1) * 4 > slots_.size() * 3) grow();
}

NodeId HashPool::intern(std::string_view hash) {
  if (width_ == 0 && (hash.size() == 40 || hash.size() == 64)) {
    width_ = hash.size() / 2;
    unsigned char probe[32];
    if (!pack(hash, probe)) {
      // Not canonical after all; wait for a hash that is.
      width_ = 0;
    } else {
      // Ids added before the width was known are all in other_text_; give them zero slots.
      binary_.assign(count_ * width_, 0);
    }
  }
  unsigned char packed[32];
  if (width_ != 0 && pack(hash, packed)) return intern_packed(packed, hash_of(packed));
  auto found = other_ids_.find(std::string(hash));
  if (found != other_ids_.end()) return found->second;
  const auto id = static_cast<NodeId>(count_++);
  binary_.resize(binary_.size() + width_, 0);
  other_text_.emplace(id, std::string(hash));
  other_ids_.emplace(std::string(hash), id);
  return id;
}

NodeId HashPool::intern_packed(const unsigned char* packed, std::uint64_t hash) {
  std::uint64_t& recent = recent_[hash % kRecent];
  if (recent_matches(recent, hash, packed)) return static_cast<NodeId>(recent);
  if ((count_ + 1) * 4 > slots_.size() * 3) grow();
  const std::size_t slot = slot_of(packed, hash);
  if (slots_[slot] == kEmptySlot) {
    const auto id = static_cast<NodeId>(count_++);
    binary_.insert(binary_.end(), packed, packed + width_);
    slots_[slot] = (hash >> 32) << 32 | id;
  }
  recent = slots_[slot];
  return static_cast<NodeId>(recent);
}

void HashPool::intern_all(std::span<const std::string_view> hashes, std::vector<NodeId>& ids) {
  ids.clear();
  ids.reserve(hashes.size());
  std::size_t i = 0;
  for (; i < hashes.size() && width_ == 0; ++i) ids.push_back(intern(hashes[i]));
  if (i == hashes.size()) return;
  // Room for all of them first, so that no growth moves the slots fetched ahead below.
  while ((count_ + hashes.size() - i + 1) * 4 > slots_.size() * 3) grow();

  struct Prepared {
    std::uint64_t hash;
    bool canonical;
    unsigned char packed[32];
  };
  std::vector<Prepared> prepared(hashes.size() - i);
  for (std::size_t k = 0; k < prepared.size(); ++k) {
    Prepared& p = prepared[k];
    p.canonical = pack(hashes[i + k], p.packed);
    p.hash = p.canonical ? hash_of(p.packed) : 0;
  }
  // Each lookup is a cache miss in a large table; asking for the slots a few lookups ahead
  // lets those misses overlap.
  constexpr std::size_t kAhead = 16;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t k = 0; k < prepared.size(); ++k) {
    if (k + kAhead < prepared.size() && prepared[k + kAhead].canonical) {
      __builtin_prefetch(&slots_[static_cast<std::size_t>(prepared[k + kAhead].hash >> 32) & mask]);
    }
    const Prepared& p = prepared[k];
    ids.push_back(p.canonical ? intern_packed(p.packed, p.hash) : intern(hashes[i + k]));
  }
}

std::optional<NodeId> HashPool::find(std::string_view hash) const {
  unsigned char packed[32];
  if (width_ != 0 && !slots_.empty() && pack(hash, packed)) {
    const std::uint64_t hash = hash_of(packed);
    const std::uint64_t recent = recent_[hash % kRecent];
    if (recent_matches(recent, hash, packed)) return static_cast<NodeId>(recent);
    const std::size_t slot = slot_of(packed, hash);
    if (slots_[slot] == kEmptySlot) return std::nullopt;
    return static_cast<NodeId>(slots_[slot]);
  }
  auto found = other_ids_.find(std::string(hash));
  if (found == other_ids_.end()) return std::nullopt;
  return found->second;
}

void HashPool::append_text(NodeId id, std::string& out) const {
  if (!other_text_.empty()) {
    auto other = other_text_.find(id);
    if (other != other_text_.end()) {
      out += other->second;
      return;
    }
  }
  const unsigned char* b = bytes(id);
  const std::size_t start = out.size();
  out.resize(start + width_ * 2);
  for (std::size_t i = 0; i < width_; ++i) {
    out[start + 2 * i] = kHexDigits[b[i] >> 4];
    out[start + 2 * i + 1] = kHexDigits[b[i] & 0xF];
  }
}

std::string HashPool::text(NodeId id) const {
  std::string out;
  append_text(id, out);
  return out;
}

std::vector<NodeId> HashPool::with_prefix(std::string_view prefix) const {
  std::vector<NodeId> found;
  if (width_ != 0 && prefix.size() <= width_ * 2) {
    // Compare whole bytes first, then the odd trailing digit.
    unsigned char packed[32] = {};
    const std::size_t whole = prefix.size() / 2;
    bool digits = true;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      const int v = kHexValue[static_cast<unsigned char>(prefix[i])];
      if (v < 0) digits = false;
      packed[i / 2] |= static_cast<unsigned char>((v & 0xF) << (i % 2 == 0 ? 4 : 0));
    }
    const bool odd = prefix.size() % 2 == 1;
    for (std::size_t id = 0; digits && id < count_; ++id) {
      const unsigned char* b = bytes(static_cast<NodeId>(id));
      if (std::memcmp(b, packed, whole) != 0) continue;
      if (odd && (b[whole] & 0xF0) != packed[whole]) continue;
      found.push_back(static_cast<NodeId>(id));
    }
  }
  if (!other_text_.empty()) {
    std::erase_if(found, [this](NodeId id) { return other_text_.contains(id); });
    for (const auto& [id, text] : other_text_) {
      if (text.starts_with(prefix)) found.push_back(id);
    }
    std::sort(found.begin(), found.end());
  }
  return found;
}

std::size_t HashPool::memory_bytes() const {
  std::size_t bytes = binary_.capacity() + slots_.capacity() * sizeof(std::uint64_t);
  for (const auto& [id, text] : other_text_) bytes += 2 * (text.capacity() + 64);
  return bytes;
}

}  // namespace vyn::repo

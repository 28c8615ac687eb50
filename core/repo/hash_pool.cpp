#include "core/repo/hash_pool.h"

#include <cstring>

namespace vyn::repo {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case too: git prints lower case, and text is kept exactly
}

}  // namespace

bool HashPool::pack(std::string_view hash, unsigned char* out) const {
  if (hash.size() != width_ * 2) return false;
  for (std::size_t i = 0; i < width_; ++i) {
    int hi = hex_value(hash[2 * i]);
    int lo = hex_value(hash[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

std::size_t HashPool::slot_of(const unsigned char* packed) const {
  // Object ids are uniformly distributed already; their first bytes are a good hash.
  std::uint64_t h;
  std::memcpy(&h, packed, sizeof h);
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = static_cast<std::size_t>(h ^ (h >> 29)) & mask;
  while (slots_[slot] != kEmptySlot &&
         std::memcmp(bytes(slots_[slot]), packed, width_) != 0) {
    slot = (slot + 1) & mask;
  }
  return slot;
}

void HashPool::grow() {
  std::vector<std::uint32_t> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, kEmptySlot);
  for (std::uint32_t id : old) {
    if (id == kEmptySlot) continue;
    slots_[slot_of(bytes(id))] = id;
  }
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
  if (width_ != 0 && pack(hash, packed)) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    std::size_t slot = slot_of(packed);
    if (slots_[slot] != kEmptySlot) return slots_[slot];
    const auto id = static_cast<NodeId>(count_++);
    binary_.insert(binary_.end(), packed, packed + width_);
    slots_[slot] = id;
    return id;
  }
  auto found = other_ids_.find(std::string(hash));
  if (found != other_ids_.end()) return found->second;
  const auto id = static_cast<NodeId>(count_++);
  binary_.resize(binary_.size() + width_, 0);
  other_text_.emplace(id, std::string(hash));
  other_ids_.emplace(std::string(hash), id);
  return id;
}

std::optional<NodeId> HashPool::find(std::string_view hash) const {
  unsigned char packed[32];
  if (width_ != 0 && !slots_.empty() && pack(hash, packed)) {
    std::size_t slot = slot_of(packed);
    if (slots_[slot] == kEmptySlot) return std::nullopt;
    return slots_[slot];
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

bool HashPool::starts_with(NodeId id, std::string_view prefix) const {
  if (!other_text_.empty()) {
    auto other = other_text_.find(id);
    if (other != other_text_.end()) return other->second.starts_with(prefix);
  }
  if (prefix.size() > width_ * 2) return false;
  const unsigned char* b = bytes(id);
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const unsigned nibble = i % 2 == 0 ? b[i / 2] >> 4 : b[i / 2] & 0xF;
    if (prefix[i] != kHexDigits[nibble]) return false;
  }
  return true;
}

std::size_t HashPool::memory_bytes() const {
  std::size_t bytes = binary_.capacity() + slots_.capacity() * sizeof(std::uint32_t);
  for (const auto& [id, text] : other_text_) bytes += 2 * (text.capacity() + 64);
  return bytes;
}

}  // namespace vyn::repo

// The loaded commits of a history model in row order, stored compactly: hashes and parents as
// ids of a HashPool, (author, email) pairs interned, subjects in one text arena. Holds the
// index from id to position. Plain single-threaded value; const methods may run concurrently
// with each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/repo/hash_pool.h"

namespace vyn::repo {

// A commit to be placed into the store.
struct StoredCommit {
  NodeId id = 0;
  std::vector<NodeId> parents;
  std::string author;
  std::string email;
  std::int64_t author_time = 0;
  std::int64_t commit_time = 0;
  std::string subject;
};

class CommitStore {
 public:
  static constexpr std::uint32_t kNotLoaded = 0xFFFFFFFFu;

  CommitStore() = default;
  // A copy owns its authors: the author index is rebuilt over the copy's own strings.
  CommitStore(const CommitStore& other);
  CommitStore& operator=(const CommitStore& other);
  // A moved deque keeps its elements where they are, so the index's views stay valid.
  CommitStore(CommitStore&&) = default;
  CommitStore& operator=(CommitStore&&) = default;

  // Makes room for as many commits, parents and subject bytes as `like` holds.
  void reserve_like(const CommitStore& like);

  void append(NodeId id, std::span<const NodeId> parents, std::string_view author,
              std::string_view email, std::int64_t author_time, std::int64_t commit_time,
              std::string_view subject);

  // Rebuilds the store in a new order. Each entry of `order` names a commit: below
  // kExtraBase an index of the current store, from kExtraBase on an element of `extra`
  // (kExtraBase + its index). Commits the order leaves out are dropped.
  static constexpr std::uint32_t kExtraBase = 0x80000000u;
  void reorder(std::span<const std::uint32_t> order, std::span<const StoredCommit> extra);

  std::size_t size() const { return ids_.size(); }
  NodeId id(std::size_t i) const { return ids_[i]; }
  std::span<const NodeId> parents(std::size_t i) const {
    return std::span<const NodeId>(parents_).subspan(parent_begin_[i],
                                                     parent_begin_[i + 1] - parent_begin_[i]);
  }
  std::uint32_t author_index(std::size_t i) const { return authors_of_[i]; }
  std::string_view author(std::size_t i) const { return authors_[authors_of_[i]].name; }
  std::string_view email(std::size_t i) const { return authors_[authors_of_[i]].email; }
  std::int64_t author_time(std::size_t i) const { return author_times_[i]; }
  std::int64_t commit_time(std::size_t i) const { return commit_times_[i]; }
  std::string_view subject(std::size_t i) const {
    return std::string_view(arena_.data() + subject_at_[i], subject_len_[i]);
  }

  // The distinct (author, email) pairs; author_index() points into this.
  std::size_t author_count() const { return authors_.size(); }
  std::string_view author_name(std::uint32_t index) const { return authors_[index].name; }

  // Position of a loaded commit, or kNotLoaded.
  std::uint32_t index_of(NodeId id) const {
    return id < index_.size() ? index_[id] : kNotLoaded;
  }
  bool loaded(NodeId id) const { return index_of(id) != kNotLoaded; }

  std::size_t memory_bytes() const;

 private:
  struct Author {
    std::string name;
    std::string email;
  };
  struct AuthorKey {
    std::string_view name;
    std::string_view email;
    bool operator==(const AuthorKey&) const = default;
  };
  struct AuthorKeyHash {
    std::size_t operator()(const AuthorKey& key) const;
  };

  std::uint32_t intern_author(std::string_view name, std::string_view email);
  void rebuild_author_ids();
  void set_index(NodeId id, std::uint32_t position);

  std::vector<NodeId> ids_;
  std::vector<std::uint32_t> parent_begin_{0};  // size() + 1 entries into parents_
  std::vector<NodeId> parents_;
  std::vector<std::uint32_t> authors_of_;
  std::vector<std::int64_t> author_times_;
  std::vector<std::int64_t> commit_times_;
  std::vector<std::uint64_t> subject_at_;  // into arena_
  std::vector<std::uint32_t> subject_len_;
  std::vector<char> arena_;
  std::deque<Author> authors_;  // a deque keeps the keys' views valid as it grows
  std::unordered_map<AuthorKey, std::uint32_t, AuthorKeyHash> author_ids_;
  std::uint32_t last_author_ = kNotLoaded;  // consecutive commits often share their author
  std::vector<std::uint32_t> index_;        // id → position, kNotLoaded
};

}  // namespace vyn::repo

/*
 * Keeps loaded commits as parallel columns indexed by row: ids, parents as one flat array cut by
 * prefix offsets, interned author indexes, two timestamps, and subject offsets and lengths into
 * one char arena, plus a table from id to row. append adds one row at the end, while reorder
 * builds a fresh store from chosen rows and extra commits, reusing the author, arena and index
 * storage. The author map holds string_views into the authors_ deque, so a copy must rebuild it
 * over its own strings, while a move carries it over intact.
 */
#include "core/repo/commit_store.h"

#include <algorithm>
#include <functional>

namespace vyn::repo {

// Hashes name and email separately and mixes the email hash with shifted copies of the name hash,
// so that a pair and its swapped pair usually hash apart, which a plain xor of the two would not
// do.
std::size_t CommitStore::AuthorKeyHash::operator()(const AuthorKey& key) const {
  const std::size_t a = std::hash<std::string_view>{}(key.name);
  const std::size_t b = std::hash<std::string_view>{}(key.email);
  return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
}

CommitStore::CommitStore(const CommitStore& other)
    : ids_(other.ids_),
      parent_begin_(other.parent_begin_),
      parents_(other.parents_),
      authors_of_(other.authors_of_),
      author_times_(other.author_times_),
      commit_times_(other.commit_times_),
      subject_at_(other.subject_at_),
      subject_len_(other.subject_len_),
      arena_(other.arena_),
      authors_(other.authors_),
      last_author_(other.last_author_),
      index_(other.index_) {
  // author_ids_ is left out of the member list above because its views would point into other's
  // strings. Rebuilding it makes every key view this copy's own authors_.
  rebuild_author_ids();
}

CommitStore& CommitStore::operator=(const CommitStore& other) {
  // Copy-then-move, so the rebuilt author map arrives together with the deque it views.
  if (this != &other) *this = CommitStore(other);
  return *this;
}

void CommitStore::rebuild_author_ids() {
  // Each position i becomes the value for its pair. intern_author never stores a pair twice, so no
  // key collides here.
  author_ids_.clear();
  author_ids_.reserve(authors_.size());
  for (std::size_t i = 0; i < authors_.size(); ++i) {
    author_ids_.emplace(AuthorKey{authors_[i].name, authors_[i].email},
                        static_cast<std::uint32_t>(i));
  }
}

std::uint32_t CommitStore::intern_author(std::string_view name, std::string_view email) {
  // Fast path, for example three commits in a row by one pair: the first does the hash lookup or
  // insert, and the next two return here without hashing.
  if (last_author_ != kNotLoaded && authors_[last_author_].name == name &&
      authors_[last_author_].email == email) {
    return last_author_;
  }
  auto found = author_ids_.find(AuthorKey{name, email});
  if (found != author_ids_.end()) return last_author_ = found->second;
  const auto index = static_cast<std::uint32_t>(authors_.size());
  // The key is built from the stored strings, not the arguments, since the argument views may not
  // outlive this call.
  const Author& stored = authors_.emplace_back(Author{std::string(name), std::string(email)});
  author_ids_.emplace(AuthorKey{stored.name, stored.email}, index);
  return last_author_ = index;
}

void CommitStore::set_index(NodeId id, std::uint32_t position) {
  if (id >= index_.size()) {
    // Grow geometrically: ids arrive roughly in order.
    index_.resize(std::max<std::size_t>(id + 1, index_.size() + index_.size() / 2), kNotLoaded);
  }
  index_[id] = position;
}

void CommitStore::reserve_like(const CommitStore& like) {
  const std::size_t n = like.ids_.size();
  ids_.reserve(n);
  parent_begin_.reserve(n + 1);
  parents_.reserve(like.parents_.size());
  authors_of_.reserve(n);
  author_times_.reserve(n);
  commit_times_.reserve(n);
  subject_at_.reserve(n);
  subject_len_.reserve(n);
  arena_.reserve(like.arena_.size());
  // Only capacity is reserved for the columns, but the index is actually lengthened, with unused
  // slots marked not loaded.
  if (index_.size() < like.index_.size()) index_.resize(like.index_.size(), kNotLoaded);
}

void CommitStore::append(NodeId id, std::span<const NodeId> parents, std::string_view author,
                         std::string_view email, std::int64_t author_time,
                         std::int64_t commit_time, std::string_view subject) {
  set_index(id, static_cast<std::uint32_t>(ids_.size()));
  ids_.push_back(id);
  parents_.insert(parents_.end(), parents.begin(), parents.end());
  // The offset pushed after the insert is this row's end and the next row's start. For a first
  // commit with two parents, parent_begin_ becomes {0, 2}.
  parent_begin_.push_back(static_cast<std::uint32_t>(parents_.size()));
  authors_of_.push_back(intern_author(author, email));
  author_times_.push_back(author_time);
  commit_times_.push_back(commit_time);
  // The offset is taken before the bytes go in, so it points at this subject's first byte.
  subject_at_.push_back(arena_.size());
  subject_len_.push_back(static_cast<std::uint32_t>(subject.size()));
  arena_.insert(arena_.end(), subject.begin(), subject.end());
}

void CommitStore::reorder(std::span<const std::uint32_t> order,
                          std::span<const StoredCommit> extra) {
  CommitStore next;
  // Authors and the subject arena are kept: their indexes and offsets stay valid, and the
  // arena only loses a few dropped subjects.
  next.authors_.swap(authors_);
  next.author_ids_.swap(author_ids_);
  next.arena_.swap(arena_);
  next.index_.swap(index_);
  // Every id is first marked not loaded. Only the rows that order keeps are set again, so dropped
  // commits stop being loaded.
  std::fill(next.index_.begin(), next.index_.end(), kNotLoaded);
  next.ids_.reserve(order.size());
  next.parent_begin_.reserve(order.size() + 1);
  next.authors_of_.reserve(order.size());
  next.author_times_.reserve(order.size());
  next.commit_times_.reserve(order.size());
  next.subject_at_.reserve(order.size());
  next.subject_len_.reserve(order.size());
  next.parents_.reserve(parents_.size());
  for (std::uint32_t entry : order) {
    if (entry >= kExtraBase) {
      const StoredCommit& c = extra[entry - kExtraBase];
      // Extra commits go through append, which interns their author into the moved-over map and
      // appends their subject to the moved-over arena.
      next.append(c.id, c.parents, c.author, c.email, c.author_time, c.commit_time, c.subject);
      continue;
    }
    next.set_index(ids_[entry], static_cast<std::uint32_t>(next.ids_.size()));
    next.ids_.push_back(ids_[entry]);
    // parents_, ids_ and the other columns of this store were not swapped, so old rows are still
    // read from them here. Author indexes and subject offsets carry over unchanged because next
    // owns the same deque and arena.
    auto p = parents(entry);
    next.parents_.insert(next.parents_.end(), p.begin(), p.end());
    next.parent_begin_.push_back(static_cast<std::uint32_t>(next.parents_.size()));
    next.authors_of_.push_back(authors_of_[entry]);
    next.author_times_.push_back(author_times_[entry]);
    next.commit_times_.push_back(commit_times_[entry]);
    next.subject_at_.push_back(subject_at_[entry]);
    next.subject_len_.push_back(subject_len_[entry]);
  }
  *this = std::move(next);
}

// An estimate from capacities, not sizes, so reserved but unused room counts too.
std::size_t CommitStore::memory_bytes() const {
  std::size_t bytes = ids_.capacity() * sizeof(NodeId) +
                      parent_begin_.capacity() * sizeof(std::uint32_t) +
                      parents_.capacity() * sizeof(NodeId) +
                      authors_of_.capacity() * sizeof(std::uint32_t) +
                      author_times_.capacity() * sizeof(std::int64_t) +
                      commit_times_.capacity() * sizeof(std::int64_t) +
                      subject_at_.capacity() * sizeof(std::uint64_t) +
                      subject_len_.capacity() * sizeof(std::uint32_t) + arena_.capacity() +
                      index_.capacity() * sizeof(std::uint32_t);
  for (const Author& a : authors_) bytes += sizeof(Author) + a.name.capacity() + a.email.capacity();
  // Hash-map nodes are not measurable directly. A fixed allowance per entry stands in for their
  // overhead.
  bytes += author_ids_.size() * (sizeof(AuthorKey) + 32);
  return bytes;
}

}  // namespace vyn::repo

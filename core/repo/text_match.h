// Case-insensitive text matching for history search: white-space trimming, full Unicode
// lower-casing and the containment test. Pure functions; a QueryMatcher is used by one thread.
#pragma once

#include <string>
#include <string_view>

namespace vyn::repo::state {

// `text` without leading and trailing Unicode white space.
std::string_view trim_space(std::string_view text);

// Every character replaced by its Unicode lower-case mapping (one to three characters).
std::string lower_text(std::string_view text);

bool is_ascii(std::string_view text);

// Whether `text` contains `query`, which is already lower-case. An empty query is contained in
// anything. Two ASCII strings are compared folding A-Z only; otherwise `text` is lower-cased
// character by character first.
bool matches_query(std::string_view text, std::string_view query);

// matches_query() for one query over many texts, without allocating per text.
class QueryMatcher {
 public:
  explicit QueryMatcher(std::string query);
  bool matches(std::string_view text) const;
  const std::string& query() const { return query_; }

 private:
  std::string query_;
  bool ascii_query_;
  mutable std::string scratch_;
};

}  // namespace vyn::repo::state

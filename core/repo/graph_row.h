// One history row as the page receives it, and a page of rows. Built fresh for every request
// from the history model; plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/graph/layout.h"
#include "core/repo/ref_label.h"

namespace vyn::repo {

// Declaration order is the wire order: "commit", "uncommitted", "stash".
enum class RowKind : std::uint8_t { commit, uncommitted, stash };

std::string_view row_kind_name(RowKind kind);

struct GraphRow {
  std::uint32_t index = 0;
  RowKind kind = RowKind::commit;
  std::string hash;  // "UNCOMMITTED" for the uncommitted row
  std::vector<std::string> parents;
  std::string author;
  std::string email;
  std::int64_t time = 0;  // author time, Unix seconds
  std::string subject;
  std::uint16_t lane = 0;
  std::uint16_t color = 0;
  std::vector<graph::Edge> edges;
  std::vector<RefLabel> labels;
  bool is_head = false;
  bool is_merge = false;
  std::vector<std::string> detached_worktrees;

  // {author, color, detachedWorktrees, edges, email, hash, index, isHead, isMerge, kind,
  //  labels, lane, parents, subject, time}
  nlohmann::json serialize() const;
  // Appends the text of serialize().dump(), written directly. Byte-identical to it only while
  // every text field is valid UTF-8 (dump() would throw where this copies the bytes): the
  // readers of git's output decode lossily before anything reaches a row, which keeps that so.
  void write_json(std::string& out) const;

  bool operator==(const GraphRow&) const = default;
};

// The reply of a row request.
struct RowsPage {
  std::uint64_t generation = 0;
  std::uint32_t start = 0;
  std::vector<GraphRow> rows;

  // {generation, rows, start}
  nlohmann::json serialize() const;
  // The text of serialize().dump(), written directly: a page of a thousand rows is written
  // several times faster than through a JSON value. As for GraphRow::write_json, the same
  // bytes only for rows whose texts are valid UTF-8.
  std::string json_text() const;

  bool operator==(const RowsPage&) const = default;
};

}  // namespace vyn::repo

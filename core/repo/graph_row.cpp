#include "core/repo/graph_row.h"

namespace vyn::repo {

std::string_view row_kind_name(RowKind kind) {
  switch (kind) {
    case RowKind::commit:
      return "commit";
    case RowKind::uncommitted:
      return "uncommitted";
    case RowKind::stash:
      return "stash";
  }
  return "commit";
}

nlohmann::json GraphRow::serialize() const {
  nlohmann::json edges_json = nlohmann::json::array();
  for (const graph::Edge& edge : edges) edges_json.push_back(edge.serialize());
  nlohmann::json labels_json = nlohmann::json::array();
  for (const RefLabel& label : labels) labels_json.push_back(label.serialize());
  return nlohmann::json{{"index", index},
                        {"kind", row_kind_name(kind)},
                        {"hash", hash},
                        {"parents", parents},
                        {"author", author},
                        {"email", email},
                        {"time", time},
                        {"subject", subject},
                        {"lane", lane},
                        {"color", color},
                        {"edges", std::move(edges_json)},
                        {"labels", std::move(labels_json)},
                        {"isHead", is_head},
                        {"isMerge", is_merge},
                        {"detachedWorktrees", detached_worktrees}};
}

nlohmann::json RowsPage::serialize() const {
  nlohmann::json rows_json = nlohmann::json::array();
  for (const GraphRow& row : rows) rows_json.push_back(row.serialize());
  return nlohmann::json{
      {"generation", generation}, {"rows", std::move(rows_json)}, {"start", start}};
}

}  // namespace vyn::repo

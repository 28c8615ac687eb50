/*
 * Turns a history row and a page of rows into JSON in two ways. serialize builds nlohmann::json
 * values, while write_json and json_text append the text straight to a string. The direct writers
 * emit each object's keys in alphabetical order because nlohmann::json's default object keeps its
 * keys sorted, so dump() writes them in that order and the two paths can give the same bytes. The
 * put_* helpers each append one value to a shared string.
 */
#include "core/repo/graph_row.h"

#include <charconv>

#include "core/utf8.h"

namespace vyn::repo {

namespace {

template <class Int>
void put_int(std::string& out, Int value) {
  // 24 bytes hold any 64-bit integer in decimal: at most 20 digits and a sign.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

// A JSON string as the JSON library writes it: quote, backslash and control characters
// escaped, everything else unchanged; invalid UTF-8 (a worktree folder's name keeps its bytes)
// replaced as the library's replacing writer does.
void put_string(std::string& out, std::string_view text) {
  if (!utf8::is_valid(text)) {
    // The lossy text goes through this same function to be escaped.
    put_string(out, utf8::lossy(text));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // plain marks where the run of bytes not yet copied begins, and each run is copied with one
  // append. Example: for a"b, reaching the quote appends a, writes the escape and sets plain to 2;
  // b is appended after the loop.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes of 0x20 and up pass unchanged, 0x7F and the bytes of multi-byte UTF-8 characters among
    // them; only the quote and the backslash need escaping there.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out.push_back('"');
}

void put_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void put_strings(std::string& out, const std::vector<std::string>& values) {
  out.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(',');
    put_string(out, values[i]);
  }
  out.push_back(']');
}

void put_optional(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    put_string(out, *value);
  } else {
    out += "null";
  }
}

void put_edge(std::string& out, const graph::Edge& edge) {
  out += "{\"color\":";
  put_int(out, edge.color);
  out += ",\"from\":";
  put_int(out, edge.from);
  // The half's name is put between the quotes as it is, without escaping.
  out += ",\"half\":\"";
  out += graph::half_name(edge.half);
  out += "\",\"to\":";
  put_int(out, edge.to);
  out.push_back('}');
}

void put_label(std::string& out, const RefLabel& label) {
  out += "{\"ahead\":";
  put_int(out, label.ahead);
  out += ",\"behind\":";
  put_int(out, label.behind);
  out += ",\"current\":";
  put_bool(out, label.current);
  out += ",\"kind\":\"";
  out += ref_kind_name(label.kind);
  out += "\",\"name\":";
  put_string(out, label.name);
  out += ",\"remotes\":";
  put_strings(out, label.remotes);
  out += ",\"upstream\":";
  put_optional(out, label.upstream);
  out += ",\"worktreePath\":";
  put_optional(out, label.worktree_path);
  out.push_back('}');
}

}  // namespace

std::string_view row_kind_name(RowKind kind) {
  switch (kind) {
    case RowKind::commit:
      return "commit";
    case RowKind::uncommitted:
      return "uncommitted";
    case RowKind::stash:
      return "stash";
  }
  // Reached only for a value outside the three enumerators, which is written as commit.
  return "commit";
}

nlohmann::json GraphRow::serialize() const {
  nlohmann::json edges_json = nlohmann::json::array();
  for (const graph::Edge& edge : edges) edges_json.push_back(edge.serialize());
  nlohmann::json labels_json = nlohmann::json::array();
  for (const RefLabel& label : labels) labels_json.push_back(label.serialize());
  // Key order here does not matter: the object keeps its keys sorted, which write_json mirrors by
  // hand.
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

void GraphRow::write_json(std::string& out) const {
  out += "{\"author\":";
  put_string(out, author);
  out += ",\"color\":";
  put_int(out, color);
  out += ",\"detachedWorktrees\":";
  put_strings(out, detached_worktrees);
  out += ",\"edges\":[";
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (i > 0) out.push_back(',');
    put_edge(out, edges[i]);
  }
  out += "],\"email\":";
  put_string(out, email);
  out += ",\"hash\":";
  put_string(out, hash);
  out += ",\"index\":";
  put_int(out, index);
  out += ",\"isHead\":";
  put_bool(out, is_head);
  out += ",\"isMerge\":";
  put_bool(out, is_merge);
  out += ",\"kind\":\"";
  out += row_kind_name(kind);
  out += "\",\"labels\":[";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out.push_back(',');
    put_label(out, labels[i]);
  }
  out += "],\"lane\":";
  put_int(out, lane);
  out += ",\"parents\":";
  put_strings(out, parents);
  out += ",\"subject\":";
  put_string(out, subject);
  out += ",\"time\":";
  put_int(out, time);
  out.push_back('}');
}

std::string RowsPage::json_text() const {
  std::string out;
  // An estimate of 512 bytes per row, to cut reallocation while the rows are appended.
  out.reserve(64 + rows.size() * 512);
  out += "{\"generation\":";
  // An empty page with generation 3 and start 0 gives {"generation":3,"rows":[],"start":0}.
  put_int(out, generation);
  out += ",\"rows\":[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out.push_back(',');
    rows[i].write_json(out);
  }
  out += "],\"start\":";
  put_int(out, start);
  out.push_back('}');
  return out;
}

nlohmann::json RowsPage::serialize() const {
  nlohmann::json rows_json = nlohmann::json::array();
  for (const GraphRow& row : rows) rows_json.push_back(row.serialize());
  return nlohmann::json{
      {"generation", generation}, {"rows", std::move(rows_json)}, {"start", start}};
}

}  // namespace vyn::repo

/*
 * Checks the JSON form of graph rows and row pages: serialize writes every key in sorted order,
 * json_text (a directly written text) matches the JSON library's dump for plain, extreme and
 * escaped values, and invalid UTF-8 in worktree paths is replaced the same way the library's
 * replacing writer does.
 */
#include "core/repo/graph_row.h"

#include <gtest/gtest.h>

namespace vyn::repo {
namespace {

// A default row shows empty strings, zeros, false, empty arrays and kind "commit"; the edge {2, 1,
// 5, bottom} comes out as from 2, to 1, color 5, half "bottom".
TEST(GraphRow, WritesEveryKeyInByteOrder) {
  GraphRow row;
  row.index = 7;
  row.hash = "abc";
  row.time = -5;
  row.edges = {{2, 1, 5, graph::EdgeHalf::bottom}};
  EXPECT_EQ(row.serialize().dump(),
            R"({"author":"","color":0,"detachedWorktrees":[],)"
            R"("edges":[{"color":5,"from":2,"half":"bottom","to":1}],"email":"","hash":"abc",)"
            R"("index":7,"isHead":false,"isMerge":false,"kind":"commit","labels":[],"lane":0,)"
            R"("parents":[],"subject":"","time":-5})");
  RowsPage page;
  page.generation = 3;
  page.start = 10;
  EXPECT_EQ(page.serialize().dump(), R"({"generation":3,"rows":[],"start":10})");
  EXPECT_EQ(row_kind_name(RowKind::uncommitted), "uncommitted");
  EXPECT_EQ(row_kind_name(RowKind::stash), "stash");
}

// The full row pushes each field to a limit (largest 32-bit index and lane, control characters, an
// embedded NUL, DEL, characters beyond the basic plane) so that any escaping difference between
// the direct writer and dump shows up.
TEST(GraphRow, DirectTextEqualsTheJsonValue) {
  GraphRow plain;
  GraphRow full;
  full.index = 4294967295u;
  full.kind = RowKind::stash;
  full.hash = std::string(40, 'f');
  full.parents = {std::string(40, '1'), std::string(40, '2')};
  full.author = "Zoë \"Z\" Ångström";
  full.email = "z\\o@example.com";
  // Written as a subtraction because 9223372036854775808 does not fit in a signed 64-bit literal,
  // so the smallest int64 cannot be spelled as a negated literal.
  full.time = -9223372036854775807 - 1;
  full.subject = std::string("tab\there, nl\nthere, cr\r, bs\b, ff\f, nul ") + '\0' +
                 " bell\x07 del\x7f 修复 \U0001F600";
  full.lane = 65535;
  full.color = 65535;
  full.edges = {{0, 0, 1, graph::EdgeHalf::top}, {3, 3, 9, graph::EdgeHalf::full},
                {0, 2, 12, graph::EdgeHalf::bottom}};
  RefLabel branch;
  branch.name = "main";
  branch.remotes = {"origin", "up"};
  branch.worktree_path = "/w/\"quoted\"";
  branch.upstream = "origin/main";
  branch.ahead = 2;
  branch.behind = 4294967295u;
  branch.current = true;
  RefLabel tag;
  tag.kind = RefKind::tag;
  tag.name = "v1";
  full.labels = {branch, tag};
  full.is_head = true;
  full.is_merge = true;
  full.detached_worktrees = {"/a", "/b"};

  // Three pages: empty, one default row, and two rows with ~0ull, the largest unsigned 64-bit
  // value, as the first field.
  for (const RowsPage& page : {RowsPage{}, RowsPage{7, 3, {plain}}, RowsPage{~0ull, 1, {full, plain}}}) {
    EXPECT_EQ(page.json_text(), page.serialize().dump());
  }
}

// Worktree folders keep their bytes; the direct text shows them as the replacing writer does.
TEST(GraphRow, DirectTextReplacesInvalidUtf8AsTheJsonWriterDoes) {
  GraphRow row;
  RefLabel branch;
  branch.name = "work";
  // Both paths hold bytes that are not valid UTF-8; the check below expects each bad sequence to
  // become one U+FFFD, written as the bytes ef bf bd.
  branch.worktree_path = "/w/caf\xe9-\xf0\x9f\x98";
  row.labels = {branch};
  row.detached_worktrees = {"/w/\xff\"q\""};
  const RowsPage page{1, 0, {row}};
  const std::string text = page.json_text();
  // Compact output with non-ASCII kept as UTF-8; the replace handler substitutes invalid
  // sequences, where the library's default handler would throw.
  EXPECT_EQ(text, page.serialize().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  EXPECT_NE(text.find("/w/caf\xef\xbf\xbd-\xef\xbf\xbd\""), std::string::npos) << text;
}

}  // namespace
}  // namespace vyn::repo

// The status parsers over hand-written porcelain v2 output: record and field rules that real
// repositories rarely or never produce (truncated output, malformed records).
#include <gtest/gtest.h>

#include "core/git/status.h"

namespace vyn::git::status {
namespace {

using namespace std::string_literals;

// The mode and object-name fields of an ordinary or rename record in porcelain v2 form: three
// modes and two 40-character names, each followed by a space, so that whatever is appended next
// lands in the path field.
const std::string kHashes = "100644 100644 100644 " + std::string(40, 'a') + " " +
                            std::string(40, 'b') + " ";
// The same for an unmerged record, which carries four modes and three object names before its
// path.
const std::string kMergeHashes = "100644 100644 100644 100644 " + std::string(40, 'a') + " " +
                                 std::string(40, 'b') + " " + std::string(40, 'c') + " ";

// Builds a type-1 record from two status letters; "N..." is the submodule field of a plain file,
// and the closing NUL ends the record as in -z output.
std::string ordinary(const std::string& xy, const std::string& path) {
  return "1 " + xy + " N... " + kHashes + path + '\0';
}
// In -z output a rename's source path follows the new path as a second NUL-ended field, after the
// "R100" similarity score.
std::string renamed(const std::string& xy, const std::string& path, const std::string& from) {
  return "2 " + xy + " N... " + kHashes + "R100 " + path + '\0' + from + '\0';
}
std::string unmerged(const std::string& xy, const std::string& path) {
  return "u " + xy + " N... " + kMergeHashes + path + '\0';
}
std::string untracked(const std::string& path) { return "? " + path + '\0'; }

TEST(StatusParse, EmptyOutput) {
  EXPECT_EQ(parse_status(""), ParsedStatus{});
  EXPECT_TRUE(parse_files("").empty());
}

TEST(StatusParse, CountsEachRecordType) {
  // The source paths "1 looks like a record" and "? x" begin like record headers, yet the checks
  // below show each is read as its rename's second field. The header line and the "!" ignored
  // record count toward nothing.
  const std::string out = "# branch.oid " + std::string(40, 'a') + '\0' + ordinary(".M", "a") +
                          renamed("R.", "b", "1 looks like a record") + unmerged("UU", "c") +
                          untracked("d") + "! ignored"s + '\0' + renamed("R.", "e", "? x");
  const ParsedStatus parsed = parse_status(out);
  // changed is 4: the ordinary a, the renames b and e and the unmerged c; the untracked d is
  // counted apart.
  EXPECT_EQ(parsed.summary.changed, 4u);
  EXPECT_EQ(parsed.summary.untracked, 1u);
  EXPECT_EQ(parsed.summary.conflicted, 1u);
  EXPECT_EQ(parsed.summary.conflicted_paths, std::vector<std::string>{"c"});
  EXPECT_EQ(parsed.unmerged, (std::vector<Unmerged>{{"c", 'U', 'U'}}));

  const auto files = parse_files(out);
  ASSERT_EQ(files.size(), 5u) << "source paths are never records of their own";
  EXPECT_EQ(files[1], (FileEntry{"b", "1 looks like a record", FileStatus::renamed, true, false}));
  EXPECT_EQ(files[4], (FileEntry{"e", "? x", FileStatus::renamed, true, false}));
}

TEST(StatusParse, MalformedUnmergedStillCounts) {
  // The first record stops after its submodule field, with no modes or hashes; the second has
  // three status letters. Both still add one to changed and conflicted, but neither yields an
  // unmerged entry or a conflicted path.
  const std::string out = "u UU N... short path"s + '\0' + "u UUU N... " + kMergeHashes + "p" +
                          '\0';
  const ParsedStatus parsed = parse_status(out);
  EXPECT_EQ(parsed.summary.changed, 2u);
  EXPECT_EQ(parsed.summary.conflicted, 2u);
  EXPECT_TRUE(parsed.unmerged.empty());
  EXPECT_TRUE(parsed.summary.conflicted_paths.empty());
  // The file list does not look at the letters' length, only at the fields.
  EXPECT_EQ(parse_files(out), (std::vector<FileEntry>{{"p", std::nullopt, FileStatus::unmerged,
                                                       false, true}}));
}

TEST(StatusParse, LastRecordWithoutNul) {
  std::string out = ordinary(".M", "a") + untracked("with space");
  // Dropping the last byte removes the NUL after "with space", so the final record ends at the end
  // of input; it is still read, space included.
  out.pop_back();
  EXPECT_EQ(parse_status(out).summary.untracked, 1u);
  const auto files = parse_files(out);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].path, "with space");
}

TEST(StatusParse, RenameAtTheEndOfTruncatedOutput) {
  // Record without its NUL: no source path, and nothing after it is read.
  std::string cut = renamed("R.", "new", "old");
  // Keeps only the header and "new", cutting off their NUL and everything after it.
  cut.resize(cut.find('\0'));
  EXPECT_EQ(parse_status(cut).summary.changed, 1u);
  EXPECT_EQ(parse_files(cut), (std::vector<FileEntry>{{"new", std::nullopt, FileStatus::renamed,
                                                       true, false}}));
  // Source path without its NUL: it may be cut short, so it is no source.
  std::string no_source_end = renamed("R.", "new", "old");
  no_source_end.pop_back();
  EXPECT_EQ(parse_status(no_source_end).summary.changed, 1u);
  EXPECT_EQ(parse_files(no_source_end),
            (std::vector<FileEntry>{{"new", std::nullopt, FileStatus::renamed, true, false}}));
  // An empty source field is no source.
  EXPECT_EQ(parse_files(renamed("C.", "copy", ""))[0].orig_path, std::nullopt);
}

TEST(StatusParse, FileLetters) {
  struct Case {
    std::string record;
    FileStatus status;
    bool staged;
    bool unstaged;
  };
  // The status is not taken from one column alone: "AD" reads as added while "MD" reads as
  // deleted. For ordinary and rename records, staged follows a non-dot first letter and unstaged a
  // non-dot second letter; every unmerged and untracked record here is unstaged only.
  const Case cases[] = {
      {ordinary(".M", "f"), FileStatus::modified, false, true},
      {ordinary("M.", "f"), FileStatus::modified, true, false},
      {ordinary("A.", "f"), FileStatus::added, true, false},
      {ordinary("AD", "f"), FileStatus::added, true, true},
      {ordinary("D.", "f"), FileStatus::deleted, true, false},
      {ordinary(".D", "f"), FileStatus::deleted, false, true},
      {ordinary("MD", "f"), FileStatus::deleted, true, true},
      {ordinary(".T", "f"), FileStatus::type_changed, false, true},
      {renamed("R.", "f", "g"), FileStatus::renamed, true, false},
      {renamed("RM", "f", "g"), FileStatus::renamed, true, true},
      {renamed("C.", "f", "g"), FileStatus::copied, true, false},
      {unmerged("UU", "f"), FileStatus::unmerged, false, true},
      {unmerged("AA", "f"), FileStatus::unmerged, false, true},
      {unmerged("DU", "f"), FileStatus::unmerged, false, true},
      {untracked("f"), FileStatus::untracked, false, true},
  };
  for (const Case& c : cases) {
    const auto files = parse_files(c.record);
    ASSERT_EQ(files.size(), 1u) << c.record;
    EXPECT_EQ(files[0].status, c.status) << c.record;
    EXPECT_EQ(files[0].staged, c.staged) << c.record;
    EXPECT_EQ(files[0].unstaged, c.unstaged) << c.record;
  }
  // Records whose letters are not two characters long are skipped.
  EXPECT_TRUE(parse_files(ordinary("M", "f") + renamed("RRR", "f", "g")).empty());
}

TEST(StatusParse, UnmergedSortedAndCut) {
  std::string out;
  // Written from f249 down to f0, so the parser must sort; in byte order f0 < f1 < f10 < f100,
  // which puts "f0" first.
  for (int i = 249; i >= 0; --i) out += unmerged("UU", "f" + std::to_string(i));
  const ParsedStatus parsed = parse_status(out);
  EXPECT_EQ(parsed.summary.conflicted, 250u);
  ASSERT_EQ(parsed.unmerged.size(), 250u);
  // All 250 are counted and kept in unmerged, but the summary's path list stops at 200, taken from
  // the front of the sorted list.
  ASSERT_EQ(parsed.summary.conflicted_paths.size(), 200u);
  EXPECT_TRUE(std::is_sorted(parsed.unmerged.begin(), parsed.unmerged.end(),
                             [](const auto& a, const auto& b) { return a.path < b.path; }));
  EXPECT_EQ(parsed.summary.conflicted_paths.front(), "f0");
  EXPECT_EQ(parsed.summary.conflicted_paths.back(), parsed.unmerged[199].path);
}

TEST(StatusParse, ByteOrderAndDuplicates) {
  // "\xc3\xa9" (é) sorts after "z" in byte order; a prefix sorts first.
  const std::string out = untracked("\xc3\xa9") + untracked("z") + ordinary("D.", "same") +
                          untracked("same") + untracked("sam");
  // The index deletion and the untracked record for "same" merge into one entry, so five records
  // give four files.
  const auto files = parse_files(out);
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].path, "sam");
  EXPECT_EQ(files[1], (FileEntry{"same", std::nullopt, FileStatus::modified, true, true}));
  EXPECT_EQ(files[2].path, "z");
  EXPECT_EQ(files[3].path, "\xc3\xa9");
}

TEST(StatusParse, InvalidUtf8IsReplaced) {
  // The bytes 0xff and 0xfe are not valid UTF-8; each becomes U+FFFD, encoded as EF BF BD, in
  // conflicted paths and file paths alike.
  const std::string out = untracked("bad\xff") + unmerged("UU", "x\xfe");
  EXPECT_EQ(parse_status(out).summary.conflicted_paths, std::vector<std::string>{"x\xef\xbf\xbd"});
  const auto files = parse_files(out);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, "bad\xef\xbf\xbd");
}

TEST(StatusJson, KeysAndValues) {
  // The aggregate order is changed, untracked, conflicted, paths, so this is 3, 1 and 2; the dump
  // lists the keys in sorted order, not in field order.
  StatusSummary summary{3, 1, 2, {"a", "b"}};
  EXPECT_EQ(serialize(summary).dump(),
            R"({"changed":3,"conflicted":2,"conflictedPaths":["a","b"],"untracked":1})");
  EXPECT_EQ(serialize(FileEntry{"n", "o", FileStatus::renamed, true, false}).dump(),
            R"({"origPath":"o","path":"n","staged":true,"status":"R","unstaged":false})");
  EXPECT_EQ(serialize(FileEntry{"u", std::nullopt, FileStatus::untracked, false, true}).dump(),
            R"({"origPath":null,"path":"u","staged":false,"status":"?","unstaged":true})");
  const char letters[] = "MADRCTU?";
  // The underlying values 0 to 7 map, one each, to the letters of "MADRCTU?".
  for (int i = 0; i < 8; ++i) EXPECT_EQ(status_letter(static_cast<FileStatus>(i)), letters[i]);
}

}  // namespace
}  // namespace vyn::git::status

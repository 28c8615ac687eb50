// The status readers (porcelain v2, NUL-separated): counts, conflicted entries and the per-file
// records must agree with each other, stay sorted and bounded, and write as JSON.
#include <algorithm>

#include "core/git/status.h"
#include "core/utf8.h"
#include "fuzz/fuzz_support.h"

using namespace vyn;
using namespace vyn::git::status;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view out = fuzz::as_text(data, size);

  const ParsedStatus parsed = parse_status(out);
  const StatusSummary& summary = parsed.summary;
  FUZZ_CHECK(summary.conflicted >= parsed.unmerged.size());
  FUZZ_CHECK(summary.changed >= summary.conflicted);
  FUZZ_CHECK(summary.conflicted_paths.size() ==
             std::min(parsed.unmerged.size(), kMaxConflictedPaths));
  // Conflicted entries keep git's bytes (they are handed back to git); the summary shows them.
  for (std::size_t i = 0; i < summary.conflicted_paths.size(); ++i) {
    FUZZ_CHECK(summary.conflicted_paths[i] == utf8::lossy(parsed.unmerged[i].path));
  }
  FUZZ_CHECK(std::is_sorted(parsed.unmerged.begin(), parsed.unmerged.end(),
                            [](const Unmerged& a, const Unmerged& b) { return a.path < b.path; }));
  for (const Unmerged& entry : parsed.unmerged) {
    FUZZ_CHECK(entry.path.find('\0') == std::string::npos);
  }
  fuzz::wire_text(serialize(summary));

  const std::vector<FileEntry> files = parse_files(out);
  std::size_t unmerged_files = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileEntry& entry = files[i];
    FUZZ_CHECK(fuzz::is_text(entry.path));
    FUZZ_CHECK(entry.path.find('\0') == std::string::npos);
    if (entry.orig_path) {
      FUZZ_CHECK(!entry.orig_path->empty() && fuzz::is_text(*entry.orig_path));
      // A rename's source stays when a new file of the same path is merged into it.
      FUZZ_CHECK(entry.status == FileStatus::renamed || entry.status == FileStatus::copied ||
                 entry.status == FileStatus::modified);
    }
    if (i > 0) FUZZ_CHECK(files[i - 1].path <= entry.path);
    if (entry.status == FileStatus::unmerged) ++unmerged_files;
    if (entry.status == FileStatus::untracked) FUZZ_CHECK(!entry.staged && entry.unstaged);
    const auto written = serialize(entry);
    FUZZ_CHECK(written.size() == 5);
    fuzz::wire_text(written);
  }
  // Every record the summary counts as a change or as untracked is a record parse_files saw;
  // it may merge a deletion with a new file of the same path, never add one.
  FUZZ_CHECK(files.size() <= std::size_t{summary.changed} + summary.untracked);
  FUZZ_CHECK(unmerged_files <= files.size());
  // Every conflicted entry of the summary is a file of the list (merged with a new file of the
  // same path it shows as modified).
  for (const Unmerged& entry : parsed.unmerged) {
    const std::string shown = utf8::lossy(entry.path);
    auto at = std::lower_bound(files.begin(), files.end(), shown,
                               [](const FileEntry& f, const std::string& p) { return f.path < p; });
    bool found = false;
    for (; at != files.end() && at->path == shown; ++at) {
      found = found || at->status == FileStatus::unmerged || at->status == FileStatus::modified;
    }
    FUZZ_CHECK(found);
  }
  return 0;
}

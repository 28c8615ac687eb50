// The worktree listing reader (porcelain, NUL-separated): each record starts with its path,
// only the first is the main one, a HEAD is a usable commit id, and every record writes as JSON.
#include <algorithm>

#include "core/git/worktrees.h"
#include "core/text.h"
#include "fuzz/fuzz_support.h"

using namespace vyn;
using namespace vyn::git::worktrees;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view out = fuzz::as_text(data, size);
  const std::vector<WorktreeEntry> entries = parse_worktrees(out);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const WorktreeEntry& e = entries[i];
    FUZZ_CHECK(e.is_main == (i == 0));
    // git's bytes, to lead back to the folder; the written form below is text.
    FUZZ_CHECK(!e.path.empty() && e.path.find('\0') == std::string::npos);
    if (e.head) {
      FUZZ_CHECK(text::is_hex_id(*e.head));
      FUZZ_CHECK(e.head->find_first_not_of('0') != std::string::npos);
    }
    if (e.branch) FUZZ_CHECK(!e.branch->empty() && fuzz::is_text(*e.branch));
    if (e.lock_reason) FUZZ_CHECK(e.locked && !e.lock_reason->empty());
    FUZZ_CHECK(!e.active && !e.status && !e.upstream && !e.unpushed && !e.in_progress && !e.pr);
    const auto written = serialize(e);
    FUZZ_CHECK(written.is_object() && written.size() == 13);
    fuzz::wire_text(written);
  }
  return 0;
}

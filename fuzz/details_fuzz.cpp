// The commit details readers: the metadata record (NUL-separated fields, the message last) and
// the changed files (raw and numstat entries, NUL-separated). What they give writes as JSON; a
// message keeps no trailing white space; counts belong to a file that was listed.
#include <algorithm>

#include "core/git/details.h"
#include "core/text.h"
#include "fuzz/fuzz_support.h"

using namespace vyn;
using namespace vyn::git::details;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view out = fuzz::as_text(data, size);

  if (auto meta = parse_meta(out)) {
    FUZZ_CHECK(text::is_hex_id(meta->hash));
    for (const std::string& parent : meta->parents) {
      FUZZ_CHECK(!parent.empty() && fuzz::is_text(parent));
    }
    if (meta->shallow_boundary) FUZZ_CHECK(meta->parents.empty());
    FUZZ_CHECK(fuzz::is_text(meta->message));
    FUZZ_CHECK(meta->message.empty() || !text::is_space(meta->message.back()));
    FUZZ_CHECK(!meta->message.ends_with("\xC2\xA0") && !meta->message.ends_with("\xE3\x80\x80"));
    FUZZ_CHECK(meta->files.empty());
    // The files reader runs on the same bytes: anything may come back, and all of it writes.
    meta->files = parse_files(out);
    fuzz::wire_text(serialize(*meta));
  }

  for (const FileChange& change : parse_files(out)) {
    FUZZ_CHECK(!change.path.empty() && fuzz::is_text(change.path));
    const bool two_paths =
        change.status == ChangeStatus::renamed || change.status == ChangeStatus::copied;
    FUZZ_CHECK(change.old_path.has_value() == two_paths);
    if (change.old_path) FUZZ_CHECK(!change.old_path->empty() && fuzz::is_text(*change.old_path));
    fuzz::wire_text(serialize(change));
  }

  const std::string_view count = out.substr(0, std::min<std::size_t>(out.size(), 12));
  if (const auto n = parse_count(count)) {
    std::string_view digits = count;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    FUZZ_CHECK(std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }));
    FUZZ_CHECK(std::stoull(std::string(digits)) == *n);
  }
  return 0;
}

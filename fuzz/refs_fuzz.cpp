// The refs listing reader: lines as read_refs cuts them, each line's eight NUL-separated fields
// into a record. A record names a ref of a listed kind, leads to a full commit id and writes as
// text; the tracking counts read what they say.
#include <algorithm>

#include "core/git/refs.h"
#include "core/text.h"
#include "fuzz/fuzz_support.h"

using namespace vyn;
using namespace vyn::git::refs;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view out = fuzz::as_text(data, size);

  std::string_view rest = out;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    if (const auto record = parse_ref_line(line)) {
      FUZZ_CHECK(!record->name.empty() && fuzz::is_text(record->name));
      FUZZ_CHECK(text::is_hex_id(record->commit));
      FUZZ_CHECK(line.starts_with(record->kind == RefKind::branch          ? "refs/heads/"
                                  : record->kind == RefKind::remote_branch ? "refs/remotes/"
                                                                           : "refs/tags/"));
      if (record->upstream) FUZZ_CHECK(!record->upstream->empty() && fuzz::is_text(*record->upstream));
      if (record->kind == RefKind::remote_branch) FUZZ_CHECK(!record->name.ends_with("/HEAD"));
      FUZZ_CHECK(record->name.find('\0') == std::string::npos);
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }

  // Tracking text: a count that reads is the count written.
  const auto [ahead, behind] = parse_track(out);
  if (out.find("ahead") == std::string_view::npos) FUZZ_CHECK(ahead == 0);
  if (out.find("behind") == std::string_view::npos) FUZZ_CHECK(behind == 0);
  for (std::uint32_t a : {0u, 1u, 17u, 4294967295u}) {
    for (std::uint32_t b : {0u, 3u, 4294967295u}) {
      std::string track = "[";
      if (a) track += "ahead " + std::to_string(a);
      if (a && b) track += ", ";
      if (b) track += "behind " + std::to_string(b);
      track += "]";
      FUZZ_CHECK(parse_track(track) == std::pair(a, b));
    }
  }

  const std::string_view shortened = short_name(out);
  FUZZ_CHECK(out.ends_with(shortened));
  return 0;
}

// The stash list reader: a kept record has a full id, a first parent and a selector, and all of
// its text is valid UTF-8.
#include "core/git/stash.h"
#include "core/text.h"
#include "fuzz/fuzz_support.h"

using namespace vyn;
using namespace vyn::git::stash;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view out = fuzz::as_text(data, size);
  const std::vector<StashEntry> entries = parse_stashes(out);
  // Eight NUL-ended fields make one record.
  const std::size_t records = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\0')) / 8;
  FUZZ_CHECK(entries.size() <= records);
  for (const StashEntry& e : entries) {
    FUZZ_CHECK(text::is_hex_id(e.hash));
    FUZZ_CHECK(text::is_hex_id(e.first_parent));
    if (e.second_parent) FUZZ_CHECK(text::is_hex_id(*e.second_parent));
    if (e.third_parent) FUZZ_CHECK(text::is_hex_id(*e.third_parent));
    FUZZ_CHECK(e.selector.starts_with("stash@{") && fuzz::is_text(e.selector));
    for (const auto* t : {&e.author_name, &e.author_email, &e.subject}) {
      FUZZ_CHECK(fuzz::is_text(*t));
      FUZZ_CHECK(t->find('\0') == std::string::npos);
    }
    for (const auto* p : {&e.second_parent, &e.third_parent}) {
      if (*p) FUZZ_CHECK(!(*p)->empty() && fuzz::is_text(**p));
    }
    if (e.third_parent) FUZZ_CHECK(e.second_parent.has_value());
    fuzz::wire_text(nlohmann::json{{"hash", e.hash}, {"selector", e.selector},
                                   {"author", e.author_name}, {"email", e.author_email},
                                   {"subject", e.subject}});
  }
  return 0;
}

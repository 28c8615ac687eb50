// The history reader's record parser. The first byte picks how the rest is cut into chunks:
// however git's output arrives, the records must be the same as when it arrives whole.
#include <algorithm>

#include "core/git/log.h"
#include "core/text.h"
#include "fuzz/fuzz_support.h"

using namespace vyn;
using vyn::git::log::Commit;
using vyn::git::log::LogParser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view out = fuzz::as_text(data + 1, size - 1);

  std::vector<Commit> whole;
  LogParser at_once;
  at_once.feed(out, whole);

  std::vector<Commit> pieces;
  LogParser chunked;
  for (std::string_view chunk : fuzz::chunks(out, data[0])) chunked.feed(chunk, pieces);

  FUZZ_CHECK(whole == pieces);
  // Seven NUL-ended fields make one record, so there are never more records than that allows.
  FUZZ_CHECK(whole.size() <= static_cast<std::size_t>(std::count(out.begin(), out.end(), '\0')) / 7);
  FUZZ_CHECK(at_once.pending() == chunked.pending());
  FUZZ_CHECK(at_once.pending() <= out.size());
  for (const Commit& c : whole) {
    FUZZ_CHECK(text::is_hex_id(c.hash));
    for (const std::string& parent : c.parents) {
      FUZZ_CHECK(text::is_hex_id(parent));
    }
    FUZZ_CHECK(fuzz::is_text(c.author_name) && fuzz::is_text(c.author_email));
    FUZZ_CHECK(fuzz::is_text(c.subject));
    // A field ends at the first NUL: none can hold one, so none can hold a piece of another.
    for (const auto* t : {&c.author_name, &c.author_email, &c.subject}) {
      FUZZ_CHECK(t->find('\0') == std::string::npos);
    }
  }

  // The number reader against the standard one: an optional sign, then only digits.
  const std::string_view number = out.substr(0, std::min<std::size_t>(out.size(), 24));
  const auto parsed = git::log::parse_int(number);
  std::string_view digits = number;
  const bool negative = digits.starts_with('-');
  if (digits.starts_with('+') || negative) digits.remove_prefix(1);
  const bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char ch) {
    return ch >= '0' && ch <= '9';
  });
  if (!all_digits) {
    FUZZ_CHECK(!parsed);
  } else {
    long double expected = 0;
    for (char ch : digits) expected = expected * 10 + (ch - '0');
    if (negative) expected = -expected;
    const bool fits = expected >= -9223372036854775808.0L && expected <= 9223372036854775807.0L;
    FUZZ_CHECK(parsed.has_value() == fits);
    if (parsed) {
      const std::string again = std::to_string(*parsed);
      std::string_view trimmed = digits;
      while (trimmed.size() > 1 && trimmed.front() == '0') trimmed.remove_prefix(1);
      FUZZ_CHECK(again == (negative && trimmed != "0" ? "-" : "") + std::string(trimmed));
    }
  }
  return 0;
}

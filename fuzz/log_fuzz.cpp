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
  FUZZ_CHECK(at_once.pending() == chunked.pending());
  FUZZ_CHECK(at_once.pending() <= out.size());
  for (const Commit& c : whole) {
    FUZZ_CHECK(text::is_hex_id(c.hash));
    for (const std::string& parent : c.parents) {
      FUZZ_CHECK(!parent.empty() && fuzz::is_text(parent));
      FUZZ_CHECK(std::none_of(parent.begin(), parent.end(), [](char ch) { return ch == ' '; }));
    }
    FUZZ_CHECK(fuzz::is_text(c.author_name) && fuzz::is_text(c.author_email));
    FUZZ_CHECK(fuzz::is_text(c.subject));
    FUZZ_CHECK(c.hash.find('\x1e') == std::string::npos);
    FUZZ_CHECK(c.subject.find('\x1e') == std::string::npos);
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

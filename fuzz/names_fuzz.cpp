// The checks on names users type for new branches and tags, and the folder name proposed for a
// branch's worktree. A name the check accepts must pass git's own ref-name rules (written out
// plainly here); a proposed folder name is one plain, non-empty path component of text.
#include <algorithm>

#include "core/git/names.h"
#include "fuzz/fuzz_support.h"

using namespace vyn;

namespace {

// git's rules for a branch name (check-ref-format --branch), one by one.
bool git_accepts(std::string_view name) {
  if (name.empty() || name.front() == '-' || name == "@" || name == "HEAD") return false;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || std::string_view(" ~^:?*[\\").find(c) != std::string_view::npos) {
      return false;
    }
  }
  if (name.find("..") != std::string_view::npos || name.find("@{") != std::string_view::npos) {
    return false;
  }
  if (name.front() == '/' || name.back() == '/' || name.back() == '.') return false;
  std::size_t begin = 0;
  while (begin <= name.size()) {
    std::size_t end = name.find('/', begin);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(begin, end - begin);
    if (part.empty() || part.front() == '.' || part.ends_with(".lock")) return false;
    begin = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name = fuzz::as_text(data, size);

  const auto checked = git::names::check_ref_name("branch", name);
  if (checked) {
    FUZZ_CHECK(git_accepts(name));
  } else {
    FUZZ_CHECK(checked.error().code == ErrorCode::bad_name);
    FUZZ_CHECK(checked.error().message.ends_with("."));
  }

  const std::string slug = git::names::branch_slug(name);
  FUZZ_CHECK(!slug.empty() && slug != "." && slug != "..");
  FUZZ_CHECK(slug.find('/') == std::string::npos && slug.find('\0') == std::string::npos);
  FUZZ_CHECK(slug.front() != '-' && slug.front() != '.');
  FUZZ_CHECK(fuzz::is_text(slug));
  FUZZ_CHECK(std::none_of(slug.begin(), slug.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::string_view(" \\:*?\"<>|").find(c) != std::string_view::npos;
  }));
  return 0;
}

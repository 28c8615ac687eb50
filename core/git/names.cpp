#include "core/git/names.h"

#include <array>
#include <optional>

#include "core/git/alnum.h"
#include "core/utf8.h"

namespace vyn::git::names {
namespace {

constexpr std::array<std::string_view, 22> kDeviceNames = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9",
};

// Why git would refuse or misread the name, or nothing when it is fine.
std::optional<std::string_view> refusal(std::string_view name) {
  if (name.empty()) return "a name is needed";
  if (name.front() == '-') return "it can't start with a hyphen";
  if (name == "@") return "\u201c@\u201d alone is git's name for HEAD";
  if (name == "HEAD") return "HEAD is git's name for the current commit";
  // Bytes of multi-byte characters are all >= 0x80, so a byte test sees only ASCII controls.
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b == ' ') return "it can't contain spaces";
    if (b < 0x21 || b == 0x7F) return "it can't contain control characters";
  }
  if (name.find_first_of("~^:?*[\\") != std::string_view::npos) {
    return "it can't contain ~ ^ : ? * [ or \\ characters";
  }
  if (name.find("..") != std::string_view::npos) return "it can't contain two dots in a row";
  if (name.find("@{") != std::string_view::npos) {
    return "it can't contain \u201c@{\u201d anywhere";
  }
  if (name.front() == '/' || name.back() == '/' || name.find("//") != std::string_view::npos) {
    return "it can't start or end with a slash, or have two in a row";
  }
  if (name.back() == '.') return "it can't end with a dot";
  std::string_view rest = name;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.starts_with('.')) return "no part of it can start with a dot";
    if (part.ends_with(".lock")) {
      return "no part of it can end in \u201c.lock\u201d, git's own ending";
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::nullopt;
}

// Decodes one UTF-8 character at `i` (advancing `i`); invalid bytes come back one at a time
// as U+FFFD, which is neither a letter nor a kept sign.
char32_t next_char(std::string_view text, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t len = 1;
  char32_t c = b0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    c = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    c = b0 & 0x07;
  } else if (b0 >= 0x80) {
    ++i;
    return 0xFFFD;
  }
  // Overlong forms, surrogates and values past U+10FFFF are invalid too: their bytes would
  // otherwise be kept as the letter they spell, and the name would not be text.
  if (i + len > text.size() || utf8::valid_prefix(text.substr(i, len)) != len) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < len; ++k) {
    c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  i += len;
  return c;
}

}  // namespace

Result<void> check_ref_name(std::string_view kind, std::string_view name) {
  const auto reason = refusal(name);
  if (!reason) return {};
  const std::string shown =
      name.empty() ? std::string("An empty name") : "\u201c" + std::string(name) + "\u201d";
  return fail(ErrorCode::bad_name,
              shown + " can't be a " + std::string(kind) + " name: " + std::string(*reason) + ".");
}

std::string branch_slug(std::string_view branch) {
  std::string kept;
  kept.reserve(branch.size());
  for (std::size_t i = 0; i < branch.size();) {
    const std::size_t begin = i;
    const char32_t c = next_char(branch, i);
    if (c == U'/') {
      kept.push_back('-');
    } else if (c == U'-' || c == U'.' || c == U'_' || is_alphanumeric(c)) {
      kept.append(branch.substr(begin, i - begin));
    }
  }
  const std::size_t start = kept.find_first_not_of("-.");
  if (start == std::string::npos) return "worktree";
  kept.erase(0, start);

  const std::size_t dot = kept.find('.');
  const std::string stem = kept.substr(0, dot);
  std::string lower = stem;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view device : kDeviceNames) {
    if (lower == device) {
      return stem + "-" + (dot == std::string::npos ? std::string() : kept.substr(dot));
    }
  }
  return kept;
}

}  // namespace vyn::git::names

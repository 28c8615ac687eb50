#include "core/mask.h"

#include <array>
#include <vector>

namespace vyn::mask {
namespace {

// Whether the character at `i` ends a URL authority: white space, a control character, or one
// of the ASCII delimiters. With `in_password`, the solidus, question mark and number sign do not
// end it: git passes on a password that holds them unencoded.
bool ends_authority(std::string_view s, std::size_t i, bool in_password = false) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    if (b0 <= 0x20 || b0 == 0x7F) return true;  // controls and space
    switch (b0) {
      case '"': case '\'': case '<': case '>': case '`':
        return true;
      case '#': case '/': case '?':
        return !in_password;
      default:
        return false;
    }
  }
  auto at = [&](std::size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  if (b0 == 0xC2) {
    const unsigned b1 = at(1);
    return b1 <= 0x9F || b1 == 0xA0;  // U+0080..U+009F, U+00A0 (U+0085 included)
  }
  if (b0 == 0xE1) return at(1) == 0x9A && at(2) == 0x80;  // U+1680
  if (b0 == 0xE2) {
    const unsigned b1 = at(1), b2 = at(2);
    if (b1 == 0x80) return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF;
    if (b1 == 0x81) return b2 == 0x9F;  // U+205F
    return false;
  }
  if (b0 == 0xE3) return at(1) == 0x80 && at(2) == 0x80;  // U+3000
  return false;
}

// For an authority [from, end) that holds no at sign: where, counted from `from`, the at sign is
// that ends a user part which went on past a solidus, question mark or number sign
// ("https://u:pa/ss@host/x", "https://tok/en@host/x"): the last at sign before the end of the
// host that follows the first one. npos when there is none: then the authority was a host's.
// Git and curl pass such a user part on unencoded; a path holding an at sign is masked too,
// as nothing tells the two apart.
std::size_t credential_end(std::string_view text, std::size_t from, std::size_t end) {
  while (end < text.size() && !ends_authority(text, end, true) && text[end] != '@') ++end;
  if (end >= text.size() || text[end] != '@') return std::string_view::npos;
  std::size_t at = end;
  for (std::size_t i = at + 1; i < text.size() && !ends_authority(text, i); ++i) {
    if (text[i] == '@') at = i;
  }
  return at - from;
}

// The lines in which git and curl name the host they could not find: given a user part that
// holds a solidus, curl looks up its start ("Could not resolve host: tok"); git looks up a
// git:// authority whole, credentials and all ("unable to look up u:secret@host").
constexpr std::array<std::string_view, 2> kHostLookups = {"Could not resolve host: ", "unable to look up "};

// The masked form of the host named in a lookup line, when it holds a credential: the part up
// to its last at sign, or the whole of it when it is the start of a user part masked in the
// same text.
std::optional<std::string> masked_host(std::string_view host, const std::vector<std::string>& masked_users) {
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
    return "***" + std::string(host.substr(at));
  }
  for (const auto& user : masked_users) {
    if (user.starts_with(host) && (user.size() == host.size() || std::string_view("/?#:").find(user[host.size()]) !=
                                                                     std::string_view::npos)) {
      return "***";
    }
  }
  return std::nullopt;
}

// `text` with the host of every lookup line masked as masked_host says; none when no such host
// is there.
std::optional<std::string> mask_looked_up_hosts(std::string_view text, const std::vector<std::string>& masked_users) {
  std::string out;
  bool changed = false;
  std::size_t cursor = 0;
  for (;;) {
    std::size_t found = std::string_view::npos;
    std::size_t phrase_size = 0;
    for (std::string_view phrase : kHostLookups) {
      if (const std::size_t at = text.find(phrase, cursor); at < found) {
        found = at;
        phrase_size = phrase.size();
      }
    }
    if (found == std::string_view::npos) break;
    const std::size_t start = found + phrase_size;
    std::size_t end = start;
    while (end < text.size() && !ends_authority(text, end, true)) ++end;
    out.append(text.substr(cursor, start - cursor));
    const std::string_view host = text.substr(start, end - start);
    auto masked = host.empty() ? std::nullopt : masked_host(host, masked_users);
    changed = changed || masked.has_value();
    out.append(masked ? std::string_view(*masked) : host);
    cursor = end;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(cursor));
  return out;
}

// Every URL credential of `text` masked, each masked user part kept in `masked_users`; none
// when the text holds no "://".
std::optional<std::string> mask_urls(std::string_view text, std::vector<std::string>& masked_users) {
  std::size_t found = text.find("://");
  if (found == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  std::size_t cursor = 0;
  while (found != std::string_view::npos) {
    const std::size_t authority = found + 3;
    out.append(text.substr(cursor, authority - cursor));
    std::size_t end = authority;
    while (end < text.size() && !ends_authority(text, end)) ++end;
    const std::string_view host_part = text.substr(authority, end - authority);
    std::size_t last_at = host_part.rfind('@');
    if (last_at == std::string_view::npos) last_at = credential_end(text, authority, end);
    if (last_at != std::string_view::npos) {
      out.append("***");
      masked_users.emplace_back(text.substr(authority, last_at));
      cursor = authority + last_at;
    } else {
      cursor = authority;
    }
    found = text.find("://", cursor);
  }
  out.append(text.substr(cursor));
  return out;
}

constexpr std::array<std::string_view, 10> kUnmaskedCommands = {
    "get_rows",       "find_row",       "search_bodies",  "get_app_state",  "search_commits",
    "commit_details", "worktree_files", "get_repo_prefs", "set_repo_prefs", "update_settings",
};

}  // namespace

std::optional<std::string> mask_text(std::string_view text) {
  std::vector<std::string> masked_users;
  auto out = mask_urls(text, masked_users);
  if (auto hosts = mask_looked_up_hosts(out ? std::string_view(*out) : text, masked_users)) return hosts;
  return out;
}

std::string mask_text_owned(std::string_view text) {
  if (auto masked = mask_text(text)) return std::move(*masked);
  return std::string(text);
}

void mask_value(nlohmann::json& value) {
  if (value.is_string()) {
    if (auto masked = mask_text(value.get_ref<const std::string&>())) value = std::move(*masked);
  } else if (value.is_array() || value.is_object()) {
    for (auto& element : value) mask_value(element);
  }
}

bool masks_result_of(std::string_view cmd) {
  for (std::string_view name : kUnmaskedCommands) {
    if (cmd == name) return false;
  }
  return true;
}

void MaskingSink::emit(std::string_view name, nlohmann::json payload) {
  mask_value(payload);
  inner_->emit(name, std::move(payload));
}

}  // namespace vyn::mask

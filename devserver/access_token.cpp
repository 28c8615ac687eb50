#include "devserver/access_token.h"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace vyn::devserver {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const std::size_t end = header.find(';');
    const std::string_view pair = trimmed(header.substr(0, end));
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && trimmed(pair.substr(0, eq)) == name) {
      return trimmed(pair.substr(eq + 1));
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> bearer_value(std::string_view header) {
  header = trimmed(header);
  constexpr std::string_view scheme = "bearer";
  if (header.size() <= scheme.size() || !equal_ignoring_case(header.substr(0, scheme.size()), scheme) ||
      (header[scheme.size()] != ' ' && header[scheme.size()] != '\t')) {
    return std::nullopt;
  }
  return trimmed(header.substr(scheme.size()));
}

// Requests the browser made from this page itself ("same-origin") or that the user started
// ("none": an address typed or opened from a bookmark). Without the header (an older browser,
// a program) the cookie's SameSite=Strict is what keeps other sites from sending it.
bool cookie_may_count(const std::optional<std::string>& fetch_site) {
  if (!fetch_site) return true;
  const std::string_view site = trimmed(*fetch_site);
  return equal_ignoring_case(site, "same-origin") || equal_ignoring_case(site, "none");
}

}  // namespace

std::optional<std::string> new_token() {
  unsigned char bytes[kTokenBytes];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

bool same_token(std::string_view given, std::string_view token) {
  if (given.size() != token.size() || token.empty()) return false;
  // Every byte is compared whatever the earlier ones gave, so the time tells nothing of where
  // a guess went wrong; volatile keeps the compiler from ending the loop early.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    difference = difference | static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return difference == 0;
}

std::string token_cookie_name(int port) { return "vyn-dev-token-" + std::to_string(port); }

std::string token_cookie(int port, std::string_view token) {
  return token_cookie_name(port) + "=" + std::string(token) + "; HttpOnly; SameSite=Strict; Path=/";
}

bool presents_token(const Credentials& request, int port, std::string_view token) {
  if (request.authorization) {
    if (auto given = bearer_value(*request.authorization)) return same_token(*given, token);
  }
  if (request.cookie && cookie_may_count(request.fetch_site)) {
    if (auto given = cookie_value(*request.cookie, token_cookie_name(port))) {
      return same_token(*given, token);
    }
  }
  return false;
}

}  // namespace vyn::devserver

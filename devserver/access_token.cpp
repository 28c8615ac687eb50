/*
 * Makes the server's token and checks a request's Authorization header against it. new_token fills
 * 32 bytes from getrandom and writes them as hex. presents_token trims the header and requires the
 * scheme "bearer" in any case, followed by a space or tab. It then compares the remainder with the
 * token in constant time. A missing header or a wrong scheme returns false before any bytes are
 * compared.
 */
#include "devserver/access_token.h"

#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace vyn::devserver {
namespace {

// Only spaces and tabs are stripped, from both ends; other whitespace stays.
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

std::optional<std::string_view> bearer_value(std::string_view header) {
  header = trimmed(header);
  constexpr std::string_view scheme = "bearer";
  // The scheme must be followed by at least one byte, which must be a space or tab. So "Bearer"
  // alone or "BearerX" give none, while "  bearer  abc " yields "abc".
  if (header.size() <= scheme.size() || !equal_ignoring_case(header.substr(0, scheme.size()), scheme) ||
      (header[scheme.size()] != ' ' && header[scheme.size()] != '\t')) {
    return std::nullopt;
  }
  return trimmed(header.substr(scheme.size()));
}

}  // namespace

std::optional<std::string> new_token() {
  unsigned char bytes[kTokenBytes];
  std::size_t filled = 0;
  // getrandom may fill fewer bytes than asked, so this loops until all are filled. EINTR retries;
  // any other error gives none.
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
  // Each byte becomes two digits, high nibble first: 0x3c gives "3c", making 64 characters.
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

bool same_token(std::string_view given, std::string_view token) {
  // An empty token never matches, so an empty value can't pass.
  if (given.size() != token.size() || token.empty()) return false;
  // Every byte is compared whatever the earlier ones gave, so the time tells nothing of where
  // a guess went wrong; volatile keeps the compiler from ending the loop early.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) {
    difference = difference | static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return difference == 0;
}

bool presents_token(const std::optional<std::string>& authorization, std::string_view token) {
  if (!authorization) return false;
  auto given = bearer_value(*authorization);
  return given && same_token(*given, token);
}

}  // namespace vyn::devserver

#include "devserver/request_guard.h"

#include <algorithm>
#include <cctype>

namespace vyn::devserver {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The server's own authorities: the address it listens on, and the name every system gives it.
bool own_authority(int port, std::string_view authority) {
  const std::string a = lower(authority);
  const std::string suffix = ":" + std::to_string(port);
  return a == "127.0.0.1" + suffix || a == "localhost" + suffix;
}

}  // namespace

std::optional<Refusal> check_single_authority(std::size_t hosts, std::size_t origins) {
  if (hosts > 1) return Refusal{400, "Refused: a request names one Host.\n"};
  if (origins > 1) return Refusal{400, "Refused: a request names at most one Origin.\n"};
  return std::nullopt;
}

std::optional<Refusal> check_origin(int port, const std::optional<std::string>& host,
                                    const std::optional<std::string>& origin) {
  if (!host || !own_authority(port, trimmed(*host))) {
    return Refusal{403, "Refused: this server answers only requests addressed to 127.0.0.1:" +
                            std::to_string(port) + ".\n"};
  }
  if (origin) {
    const std::string o = lower(trimmed(*origin));
    constexpr std::string_view scheme = "http://";
    if (!o.starts_with(scheme) || !own_authority(port, std::string_view(o).substr(scheme.size()))) {
      return Refusal{403, "Refused: requests from another origin are not served.\n"};
    }
  }
  return std::nullopt;
}

std::optional<Refusal> check_json_body(std::string_view content_type) {
  // Parameters after ';' are cut off and the rest compared in lower case. Example:
  // 'Application/JSON; charset=utf-8' passes, while 'text/plain' or an empty type gets 415.
  const std::string_view media = trimmed(content_type.substr(0, content_type.find(';')));
  if (lower(media) == "application/json") return std::nullopt;
  return Refusal{415, "Refused: a command must be sent as application/json.\n"};
}

}  // namespace vyn::devserver

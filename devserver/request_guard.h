// What a loopback server refuses before anything runs: a Host that is not its own loopback
// address and port (a page on another name reaching it through DNS rebinding), an Origin of
// another site, and a command body that is not JSON (a cross-site form post). Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::devserver {

struct Refusal {
  int status = 403;
  std::string text;
};

// `hosts` and `origins`: how many of each header the request holds. One request names one
// authority: with two, whichever a check read, another reader could take the other.
std::optional<Refusal> check_single_authority(std::size_t hosts, std::size_t origins);

// `host` and `origin` are the request's headers, none when absent.
std::optional<Refusal> check_origin(int port, const std::optional<std::string>& host,
                                    const std::optional<std::string>& origin);

// The body of POST /invoke must be declared application/json.
std::optional<Refusal> check_json_body(std::string_view content_type);

}  // namespace vyn::devserver

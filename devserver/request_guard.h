// What a loopback server refuses before anything runs: a Host that is not its own loopback
// address and port (a page on another name reaching it through DNS rebinding), an Origin of
// another site, and a command body that is not JSON (a cross-site form post). Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vyn::devserver {

struct Refusal {
  int status = 403;
  std::string text;
};

// `host` and `origin` are the request's headers, none when absent.
std::optional<Refusal> check_origin(int port, const std::optional<std::string>& host,
                                    const std::optional<std::string>& origin);

// The body of POST /invoke must be declared application/json.
std::optional<Refusal> check_json_body(std::string_view content_type);

}  // namespace vyn::devserver

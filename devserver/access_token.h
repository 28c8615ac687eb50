// The development server's secret: a random token made at start, which every caller of the
// commands and the event stream must present, as the cookie that `GET /?token=TOKEN` sets or
// as `Authorization: Bearer TOKEN`. Only the loopback interface is served, but every other
// user and process on the machine can reach it; the token keeps them out. Pure functions
// apart from new_token, which reads the system's random source.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::devserver {

// 256 bits: far beyond guessing over a socket.
inline constexpr std::size_t kTokenBytes = 32;

// kTokenBytes from getrandom, as lowercase hex; none when the system gives no randomness.
std::optional<std::string> new_token();

// Whether `given` is `token`, in time that depends only on the lengths.
bool same_token(std::string_view given, std::string_view token);

// The cookie's name carries the port: browsers keep cookies per host, not per port, so two
// servers on 127.0.0.1 would otherwise overwrite each other's.
std::string token_cookie_name(int port);
// The Set-Cookie value that `GET /?token=TOKEN` answers with.
std::string token_cookie(int port, std::string_view token);

// What a request presents, each none when the header is absent.
struct Credentials {
  std::optional<std::string> cookie;          // Cookie
  std::optional<std::string> authorization;   // Authorization
  std::optional<std::string> fetch_site;      // Sec-Fetch-Site
};

// Whether the request carries the token: `Authorization: Bearer TOKEN`, or the cookie unless
// the browser says the request comes from another site. Ports do not separate sites, so a page
// another user serves on 127.0.0.1 counts as "same-site", not "same-origin", and its requests
// do not get the cookie's access.
bool presents_token(const Credentials& request, int port, std::string_view token);

}  // namespace vyn::devserver

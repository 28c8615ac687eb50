// The development server's secret: a random token made at start, which every caller of the
// commands and the event stream must present as `Authorization: Bearer TOKEN`. Only the
// loopback interface is served, but every other user and process on the machine can reach it;
// the token keeps them out. It is never a cookie: browsers send a host's cookies to every port
// of that host, so a page another user serves on 127.0.0.1 would receive it. Pure functions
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

// Whether the request's Authorization header (none when absent) is `Bearer TOKEN`.
bool presents_token(const std::optional<std::string>& authorization, std::string_view token);

}  // namespace vyn::devserver

/*
 * Turns launch arguments and file URLs into existing directories. Both entry points filter through
 * names_directory, and the URL side relies on file_url_path, which strips the scheme, query,
 * fragment and a local host, then percent-decodes the path.
 */
#include "desktop/launch_folders.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace vyn::desktop {

namespace {

bool names_directory(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code form makes a missing or unreadable path count as no directory instead of
  // throwing.
  return std::filesystem::is_directory(path, ec);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
    return std::tolower(x) == std::tolower(y);
  });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

FolderList second_launch_folders(const std::vector<std::string>& arguments,
                                 const std::filesystem::path& working_folder) {
  FolderList kept;
  // Index 0 is the program's name.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    // An empty argument names nothing; joined, it would stand for the working folder itself.
    if (arguments[i].empty()) continue;
    std::filesystem::path folder = working_folder / arguments[i];
    if (names_directory(folder)) kept.push_back(std::move(folder));
  }
  return kept;
}

std::optional<std::filesystem::path> file_url_path(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || !equals_ignoring_case(url.substr(0, colon), "file")) {
    return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  // The query and fragment are not part of the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !equals_ignoring_case(host, "localhost")) return std::nullopt;
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash);
  }
  // Also rejects forms with no leading slash, such as "file:a".
  if (!rest.starts_with('/')) return std::nullopt;

  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // Both digits must exist: for "%4" at the end, i + 2 reaches the size and the "%" is kept as
    // it is.
    int hi = i + 2 < rest.size() ? hex_value(rest[i + 1]) : -1;
    int lo = i + 2 < rest.size() ? hex_value(rest[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      path += '%';  // a lone "%" stands for itself
      continue;
    }
    // For example "%41" gives 4 * 16 + 1 = 65, the letter "A", and i then skips the two digits.
    char decoded = static_cast<char>(hi * 16 + lo);
    // A slash or NUL inside one segment cannot be part of a file name.
    if (decoded == '/' || decoded == '\0') return std::nullopt;
    path += decoded;
    i += 2;
  }
  return std::filesystem::path(path);
}

FolderList open_request_folders(const std::vector<std::string>& urls) {
  FolderList kept;
  for (const auto& url : urls) {
    auto path = file_url_path(url);
    if (path && names_directory(*path)) kept.push_back(std::move(*path));
  }
  return kept;
}

}  // namespace vyn::desktop

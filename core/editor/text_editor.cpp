/*
 * Finds the desktop entry of the default text/plain application by the freedesktop rules. places()
 * builds two ordered lists: mimeapps.list files (desktop-specific names before the plain name in
 * each folder; config folders before data folders) and applications folders. default_text_editor()
 * first reads the "Default Applications" group of each list file in order, then the "MIME Cache"
 * group of each folder's mimeinfo.cache. It returns the first id that find_entry() resolves to an
 * existing regular file. A missing or unreadable file simply yields no ids.
 */
#include "core/editor/text_editor.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace vyn::editor {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMimeType = "text/plain";

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Empty pieces are dropped, so "a::b:" gives {"a", "b"} and an empty text gives an empty vector.
std::vector<std::string> split(std::string_view text, char by) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t at = text.find(by);
    if (const auto piece = text.substr(0, at); !piece.empty()) out.emplace_back(piece);
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

// Absolute folders of a colon-separated list, or the fallback.
std::vector<fs::path> folder_list(const char* name, std::string_view fallback) {
  std::vector<fs::path> out;
  // A variable that is unset or empty takes the fallback; relative entries are skipped.
  for (const auto& piece : split(env(name).value_or(std::string(fallback)), ':')) {
    if (piece.starts_with('/')) out.emplace_back(piece);
  }
  return out;
}

std::optional<fs::path> home_relative(const char* name, const char* below_home) {
  // A relative value is ignored in favour of HOME/below_home; without HOME there is no folder at
  // all.
  if (auto value = env(name); value && value->starts_with('/')) return fs::path(*value);
  if (auto home = env("HOME")) return fs::path(*home) / below_home;
  return std::nullopt;
}

// The ids listed for text/plain under `group` of an ini-style file, in order.
std::vector<std::string> listed_ids(const fs::path& file, std::string_view group) {
  std::ifstream in(file);
  std::string line;
  bool in_group = false;
  std::vector<std::string> ids;
  while (std::getline(in, line)) {
    // Strips the carriage return of files with Windows line endings.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with('[')) {
      // Each header switches the group on or off; the match is exact, with no trimming.
      in_group = line == "[" + std::string(group) + "]";
      continue;
    }
    if (!in_group) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Trailing spaces of the key are trimmed, so "text/plain = x.desktop" still matches.
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    if (key != kMimeType) continue;
    for (auto& id : split(std::string_view(line).substr(eq + 1), ';')) {
      // Leading spaces of each ';'-separated id are trimmed, and ids left empty are skipped.
      id.erase(0, id.find_first_not_of(' '));
      if (!id.empty()) ids.push_back(id);
    }
  }
  return ids;
}

struct Places {
  std::vector<fs::path> lists;         // mimeapps.list files, most important first
  std::vector<fs::path> applications;  // folders of desktop entries, most important first
};

Places places() {
  Places p;
  std::vector<std::string> desktops;
  // Lower-cased, so XDG_CURRENT_DESKTOP "GNOME:Unity" makes gnome-mimeapps.list and
  // unity-mimeapps.list come before mimeapps.list in each folder.
  for (auto& d : split(env("XDG_CURRENT_DESKTOP").value_or(""), ':')) {
    std::transform(d.begin(), d.end(), d.begin(), [](unsigned char c) { return std::tolower(c); });
    desktops.push_back(d);
  }
  auto add_lists = [&](const fs::path& folder) {
    for (const auto& d : desktops) p.lists.push_back(folder / (d + "-mimeapps.list"));
    p.lists.push_back(folder / "mimeapps.list");
  };
  std::vector<fs::path> data;
  if (auto home = home_relative("XDG_DATA_HOME", ".local/share")) data.push_back(*home);
  for (auto& d : folder_list("XDG_DATA_DIRS", "/usr/local/share:/usr/share")) data.push_back(d);
  // The config folders are pushed first, so their lists outrank the ones below the data folders'
  // applications.
  if (auto config = home_relative("XDG_CONFIG_HOME", ".config")) add_lists(*config);
  for (const auto& c : folder_list("XDG_CONFIG_DIRS", "/etc/xdg")) add_lists(c);
  for (const auto& d : data) {
    add_lists(d / "applications");
    p.applications.push_back(d / "applications");
  }
  return p;
}

// Desktop ids name files below an applications folder, "-" standing for a subfolder.
std::optional<fs::path> find_entry(const Places& p, const std::string& id) {
  // An id holding '/' is refused, so it cannot name a path outside an applications folder.
  if (id.find('/') != std::string::npos) return std::nullopt;
  for (const auto& folder : p.applications) {
    std::error_code ec;
    // The error_code overload makes an unreadable path count as absent instead of throwing.
    if (fs::is_regular_file(folder / id, ec)) return folder / id;
    std::string nested = id;
    // Every '-' becomes a separator, e.g. "kde-foo.desktop" is also tried as kde/foo.desktop,
    // after the flat name in the same folder.
    std::replace(nested.begin(), nested.end(), '-', '/');
    if (nested != id && fs::is_regular_file(folder / nested, ec)) return folder / nested;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> default_text_editor() {
  const Places p = places();
  // An id whose entry is not installed is skipped, and the next id or list is tried.
  for (const auto& list : p.lists) {
    for (const auto& id : listed_ids(list, "Default Applications")) {
      if (auto entry = find_entry(p, id)) return entry;
    }
  }
  // The caches are read only when no listed default resolves.
  for (const auto& folder : p.applications) {
    for (const auto& id : listed_ids(folder / "mimeinfo.cache", "MIME Cache")) {
      if (auto entry = find_entry(p, id)) return entry;
    }
  }
  return std::nullopt;
}

}  // namespace vyn::editor

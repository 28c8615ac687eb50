/*
 * Words the files that git's failure output names for use in a sentence. overwritten_files finds
 * the first line holding a caller's phrase and gathers the indented names below it;
 * conflicted_files gathers the paths of the "CONFLICT (" lines. Both hand their names to
 * file_list, which joins them and shows at most ten.
 */
#include "core/ops/file_list.h"

#include <algorithm>

#include "core/text.h"

namespace vyn::ops::explain {

using text::trim;

std::string file_list(const std::vector<std::string>& names) {
  if (names.empty()) return "some files";
  if (names.size() == 1) return names.front();
  std::string out;
  const std::size_t shown = std::min<std::size_t>(names.size(), 10);
  const bool more = names.size() > 10;
  // Up to ten names, the last one is held back for " and ", so only shown - 1 go into the comma
  // list: three names give "a, b and c". Beyond ten, all ten are listed and the rest are counted:
  // twelve names give "a, …, j and 2 more".
  const std::size_t joined = more ? shown : shown - 1;
  for (std::size_t i = 0; i < joined; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  if (more) return out + " and " + std::to_string(names.size() - 10) + " more";
  return out + " and " + names.back();
}

std::optional<std::pair<std::string, std::string>> overwritten_files(std::string_view text,
                                                                     std::string_view phrase) {
  const auto lines = text::lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t at = lines[i].find(phrase);
    if (at == std::string_view::npos) continue;
    // The operation is the text after the phrase, with any trailing colons removed.
    std::string_view operation = trim(lines[i].substr(at + phrase.size()));
    while (operation.ends_with(':')) operation.remove_suffix(1);
    std::vector<std::string> names;
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      // The merge machinery indents the names with a tab, merge-ort with spaces.
      if (!lines[j].starts_with('\t') && !lines[j].starts_with(' ')) break;
      const std::string_view name = trim(lines[j]);
      if (!name.empty()) names.emplace_back(name);
    }
    // Only the first line holding the phrase counts. When no indented names follow it, file_list
    // words the list as "some files".
    return std::pair{std::string(operation), file_list(names)};
  }
  return std::nullopt;
}

std::optional<std::string> conflicted_files(std::string_view text) {
  std::vector<std::string> paths;
  bool all_named = true;
  for (std::string_view line : text::lines(text)) {
    if (line.size() < 10 || !line.starts_with("CONFLICT (")) continue;
    constexpr std::string_view phrase = "Merge conflict in ";
    const std::size_t at = line.find(phrase);
    const std::string_view path =
        at == std::string_view::npos ? std::string_view() : trim(line.substr(at + phrase.size()));
    // A CONFLICT line without "Merge conflict in " adds an empty path and clears all_named, so the
    // whole set is counted instead: two lines, one of them unnamed, give "2 files".
    if (path.empty()) all_named = false;
    paths.emplace_back(path);
  }
  if (paths.empty()) return std::nullopt;
  return all_named ? file_list(paths) : std::to_string(paths.size()) + " files";
}

}  // namespace vyn::ops::explain

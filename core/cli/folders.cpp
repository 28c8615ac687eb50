/*
 * Splits PATH into absolute folders and decides which of them, plus three preferred folders, may
 * take the launcher. Paths are compared by their slash-separated components, so repeated or
 * trailing slashes and "." pieces do not make two names differ; ".." stays a component and is not
 * resolved. Under the home folder, a candidate must also lie outside any git tree, both as written
 * and with links resolved. PATH folders there are also skipped when a link lies below home or
 * their last component is "shims".
 */
#include "core/cli/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace vyn::cli {
namespace fs = std::filesystem;

namespace {

// Example: "/usr//bin/./" gives ["/", "usr", "bin"] and "usr/bin" gives ["usr", "bin"], so a
// relative path never equals an absolute one; an empty path gives no components.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  const std::string& text = path.native();
  std::size_t at = 0;
  if (text.starts_with('/')) out.emplace_back("/");
  while (at <= text.size()) {
    const std::size_t slash = text.find('/', at);
    const std::string part = text.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return out;
}

// `inner` lies in `outer` or is it, by components.
bool lies_under(const fs::path& inner, const fs::path& outer) {
  const auto a = components(inner);
  const auto b = components(outer);
  // Whole components are compared, so "/home/a/bin" lies under "/home/a" but "/home/ab" does not.
  return a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
}

bool is_folder(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool has_entry(const fs::path& folder, const char* name) {
  struct stat st;
  // lstat counts any entry named ".git", including a file or a link.
  return ::lstat((folder / name).c_str(), &st) == 0;
}

// The folder or one above it holds ".git".
bool in_git_tree(const fs::path& folder) {
  fs::path at = folder;
  while (true) {
    if (has_entry(at, ".git")) return true;
    if (!at.has_relative_path()) return false;
    const fs::path up = at.parent_path();
    if (up == at) return false;
    at = up;
  }
}

bool contains(const std::vector<fs::path>& list, const fs::path& folder) {
  return std::any_of(list.begin(), list.end(),
                     [&](const fs::path& p) { return same_folder(p, folder); });
}

// No component of `folder` below `home` is a symbolic link.
bool no_link_below(const fs::path& folder, const fs::path& home) {
  const auto parts = components(folder);
  // Components that make up home's own path are skipped, so links there are allowed. For home
  // "/home/a" and folder "/home/a/x/bin", only "/home/a/x" and "/home/a/x/bin" are tested; a
  // prefix that cannot be lstat-ed does not count as a link.
  const std::size_t from = components(home).size();
  fs::path prefix;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    prefix /= parts[i];
    if (i < from) continue;
    struct stat st;
    if (::lstat(prefix.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;
  }
  return true;
}

}  // namespace

std::vector<fs::path> path_folders(std::string_view path) {
  std::vector<fs::path> out;
  while (true) {
    const std::size_t colon = path.find(':');
    const std::string_view piece = path.substr(0, colon);
    // Empty and relative pieces are dropped, and repeats are detected with same_folder:
    // "/usr/bin::bin:/usr//bin" gives just "/usr/bin".
    if (piece.starts_with('/') && !contains(out, fs::path(piece))) out.emplace_back(piece);
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return out;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  return a == b || components(a) == components(b);
}

bool is_candidate(const std::optional<fs::path>& home, const std::vector<fs::path>& folders,
                  const fs::path& folder) {
  // A folder must be on the PATH, so a preferred folder that PATH lacks is never offered.
  if (!contains(folders, folder)) return false;
  if (!is_folder(folder)) return false;
  if (::access(folder.c_str(), W_OK) != 0) return false;
  if (home && lies_under(folder, *home)) {
    if (in_git_tree(folder)) return false;
    std::error_code ec;
    // The second test uses the resolved path, so a folder reached through a link into a git tree
    // is refused too; if resolving fails, only the first test applies.
    const fs::path real = fs::canonical(folder, ec);
    if (!ec && in_git_tree(real)) return false;
  }
  return true;
}

std::vector<fs::path> candidates(std::string_view path, const std::optional<fs::path>& home) {
  const auto folders = path_folders(path);
  std::vector<fs::path> out;
  std::vector<fs::path> preferred;
  if (home) preferred.push_back(*home / ".local" / "bin");
  preferred.emplace_back("/opt/homebrew/bin");
  preferred.emplace_back("/usr/local/bin");
  for (const auto& folder : preferred) {
    if (!contains(out, folder) && is_candidate(home, folders, folder)) out.push_back(folder);
  }
  // Without a home folder, only the preferred folders can be offered, and is_candidate then skips
  // the git-tree tests.
  if (!home) return out;
  for (const auto& folder : folders) {
    if (!lies_under(folder, *home) || contains(out, folder)) continue;
    if (const auto parts = components(folder); !parts.empty() && parts.back() == "shims") continue;
    if (!no_link_below(folder, *home)) continue;
    if (is_candidate(home, folders, folder)) out.push_back(folder);
  }
  return out;
}

}  // namespace vyn::cli

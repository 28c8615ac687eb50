#include "core/repo/git_dir_folder.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/git/rev_parse.h"
#include "core/git/runner.h"
#include "core/repo/paths.h"
#include "core/text.h"

namespace vyn::repo {
namespace {

namespace fs = std::filesystem;

bool is_file(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first line of a small file git wrote, without its line end; none when it cannot be read.
std::optional<std::string> first_line(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  if (line.ends_with('\r')) line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

}  // namespace

Result<std::optional<GitDirTree>> git_dir_tree(const git::GitRunner& runner,
                                               const fs::path& folder) {
  auto answer = git::rev_parse::ask(
      runner, folder, {{"--is-inside-git-dir"}, {"--absolute-git-dir"}, {"--git-common-dir"}});
  if (!answer) return fail(std::move(answer.error()));
  if (answer->output.code != 0 || !answer->values) return std::nullopt;
  const auto& values = *answer->values;
  if (text::trim(values[0]) != "true") return std::nullopt;
  const fs::path git_dir(values[1]);
  const fs::path common_dir = repo::canonical(folder / values[2]);

  // A linked worktree's folder in the git folder names the ".git" file of its working tree.
  if (is_file(git_dir / "commondir") && is_file(git_dir / "gitdir")) {
    const auto dot_git = first_line(git_dir / "gitdir");
    if (!dot_git) return std::nullopt;
    return GitDirTree{repo::canonical(fs::path(*dot_git).parent_path()), common_dir};
  }
  // A git folder kept apart from its working tree names it in its configuration.
  auto configured = runner.run(git_dir, {"config", "--get", "core.worktree"}, false);
  if (!configured) return fail(std::move(configured.error()));
  if (configured->code == 0) {
    std::string value = configured->text();
    if (value.ends_with('\n')) value.pop_back();
    if (!value.empty()) return GitDirTree{repo::canonical(git_dir / value), common_dir};
  }
  if (git_dir.filename() == ".git") {
    return GitDirTree{repo::canonical(git_dir.parent_path()), common_dir};
  }
  return std::nullopt;
}

}  // namespace vyn::repo

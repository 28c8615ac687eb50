/*
 * Asks the user's login shell what it runs for `vyn` and decides whether that shadows the app's
 * launcher. shadowed_by runs `command -V vyn` in an interactive login shell. The command is
 * wrapped in printed markers, so output from start-up files can be cut away. judge_shadow_answer
 * then reads the first non-blank line and describes an alias, function, builtin or program. It
 * returns none when the line is not about vyn or when it names a file that carries the launcher
 * marker.
 */
#include "core/cli/shadow.h"

#include "core/cli/files.h"
#include "core/git/login_path.h"
#include "core/text.h"
#include "core/utf8.h"

namespace vyn::cli {
namespace {

constexpr std::string_view kWhichMarker = "__VYN_WHICH__";

}  // namespace

// When every line is blank, `line` ends empty and the check below returns none.
std::optional<std::string> judge_shadow_answer(std::string_view answer) {
  const std::string text = utf8::lossy(answer);
  std::string_view line;
  for (const std::string_view raw : text::lines(text)) {
    line = text::trim(raw);
    if (!line.empty()) break;
  }
  // Answers such as "vyn: not found" do not start with "vyn is ", so they count as no shadow.
  if (line.size() < 6 || !line.starts_with("vyn is ")) return std::nullopt;
  std::string_view what = text::trim(line.substr(7));

  // "vyn is aliased to `vyn -x'" becomes "an alias for vyn -x"; the leading backquote or quote and
  // any trailing quotes are stripped.
  if (what.starts_with("aliased to ") && what.size() > 10) {
    std::string_view alias = what.substr(11);
    while (!alias.empty() && (alias.front() == '`' || alias.front() == '\'')) alias.remove_prefix(1);
    while (!alias.empty() && alias.back() == '\'') alias.remove_suffix(1);
    return "an alias for " + std::string(alias);
  }
  if (what.starts_with("an alias")) return std::string(what);
  if (what == "a function") return std::string("a shell function");
  std::string_view program = what;
  // "hashed (/usr/bin/vyn)" is reduced to "/usr/bin/vyn".
  if (what.starts_with("hashed (") && what.size() > 8 && what.ends_with(")")) {
    program = what.substr(8, what.size() - 9);
    if (program.empty()) program = what;
  }
  // Answers that are not absolute paths, such as a builtin's, are returned as the shell worded
  // them.
  if (!program.starts_with('/')) return std::string(what);
  // A program that carries the marker is the app's own launcher, so nothing shadows it.
  if (has_marker(std::filesystem::path(std::string(program)))) return std::nullopt;
  return "the program " + std::string(program);
}

std::optional<std::string> shadowed_by(const std::filesystem::path& shell,
                                       const std::shared_ptr<git::ChildSet>& set,
                                       std::chrono::milliseconds limit) {
  // The leading newline puts the first marker at the start of a line, after whatever the start-up
  // files printed.
  const std::string script = "printf '\\n" + std::string(kWhichMarker) + "'; command -V vyn; printf '" +
                             std::string(kWhichMarker) + "'";
  // The -i and -l flags make the shell read the user's start-up files, so aliases and functions
  // defined there are reported.
  const auto output = git::shell_output(set, shell.string(), {"-ilc", script}, limit, kWhichMarker);
  if (!output || output->empty()) return std::nullopt;
  const auto between = git::between_markers(*output, kWhichMarker);
  if (!between) return std::nullopt;
  return judge_shadow_answer(*between);
}

}  // namespace vyn::cli

#include "core/ops/explain.h"

#include <algorithm>

#include "core/text.h"
#include "core/utf8.h"

namespace vyn::ops::explain {
namespace {

using text::trim;

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t at = text.find('\n');
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

// The lines of the output text, each trimmed.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
  auto lines = split_lines(text);
  for (auto& line : lines) line = trim(line);
  return lines;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The text between `prefix` (which `line` begins with) and the first `phrase` after it, and the
// rest after that phrase; none when the line does not begin so or lacks the phrase.
std::optional<std::pair<std::string_view, std::string_view>> between(std::string_view line,
                                                                     std::string_view prefix,
                                                                     std::string_view phrase) {
  if (!line.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = line.substr(prefix.size());
  const std::size_t at = rest.find(phrase);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{rest.substr(0, at), rest.substr(at + phrase.size())};
}

// A path quoted at the end of a line: one closing "'" dropped when the line ends with it.
std::string_view unquote_tail(std::string_view path, std::string_view line) {
  if (!path.empty() && line.ends_with('\'') && path.ends_with('\'')) path.remove_suffix(1);
  return path;
}

std::string_view without_trailing(std::string_view text, char c) {
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

constexpr std::string_view kRefusingFetch = "fatal: refusing to fetch into branch 'refs/heads/";
constexpr std::string_view kCheckedOutAt = "' checked out at '";

// (branch, path) of git's refusal to fetch into a branch a worktree has checked out.
std::optional<std::pair<std::string, std::string>> refused_fetch(std::string_view line) {
  if (line.size() < 49) return std::nullopt;
  auto parts = between(line, kRefusingFetch, kCheckedOutAt);
  if (!parts) return std::nullopt;
  return std::pair{std::string(parts->first), std::string(unquote_tail(parts->second, line))};
}

std::optional<std::pair<std::string, std::string>> branch_and_path(std::string_view rest,
                                                                   std::string_view line,
                                                                   std::string_view phrase1,
                                                                   std::string_view phrase2) {
  std::size_t at = rest.find(phrase1);
  std::string_view phrase = phrase1;
  if (at == std::string_view::npos) {
    at = rest.find(phrase2);
    phrase = phrase2;
  }
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(rest.substr(0, at)),
                   std::string(unquote_tail(rest.substr(at + phrase.size()), line))};
}

bool is_network(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  const std::string& first = args.front();
  return first == "ls-remote" || first == "fetch" || first == "push" || first == "pull";
}

std::string_view first_arg(const std::vector<std::string>& args) {
  return args.empty() ? std::string_view() : std::string_view(args.front());
}

std::optional<std::string> network_failure(const std::vector<std::string>& args,
                                           std::string_view text,
                                           const std::vector<std::string_view>& lines) {
  for (std::string_view line : lines) {
    if (line.size() < 11 || !line.starts_with("Timed out: ")) continue;
    std::string_view rest = line;
    while (rest.starts_with("Timed out: ")) rest.remove_prefix(11);
    return "The remote took too long to answer, so the command was stopped (" +
           std::string(without_trailing(rest, '.')) + ").";
  }
  if (contains(text, "could not read Username for") ||
      contains(text, "could not read Password for")) {
    return "The remote asks for a username and password (or token), and git has none stored for "
           "it. This app cannot type them in: set up a credential helper or an SSH key, or run "
           "the command once in a terminal to store them.";
  }
  if (contains(text, "Authentication failed for")) {
    return "The remote refused the username and password (or token) git gave it. Update the "
           "credentials stored for it, then try again.";
  }
  if (contains(text, "Permission denied (publickey")) {
    return "The SSH server refused your key (permission denied). Check that your key is loaded "
           "(ssh-add) and added to your account on the server.";
  }
  if (contains(text, "Host key verification failed")) {
    return "ssh refused to connect: the server's host key is not known here, or it has changed. "
           "Connect once with ssh in a terminal to check and accept it.";
  }
  for (std::string_view phrase :
       {"Could not resolve host", "Couldn't connect to server", "Connection refused",
        "Connection timed out", "Operation timed out", "Network is unreachable",
        "No route to host", "Failed to connect to"}) {
    if (contains(text, phrase)) {
      return "The remote could not be reached. Check the network connection and the remote's "
             "address.";
    }
  }
  for (std::string_view line : lines) {
    if (line.size() >= 8) {
      if (auto parts = between(line, "fatal: '", "' does not appear to be a git repository")) {
        return "No git repository was found at “" + std::string(parts->first) +
               "”: there is no remote of that name, or the remote's address is wrong, or the "
               "repository is gone.";
      }
    }
    if (auto refused = refused_fetch(line)) {
      return "Branch “" + refused->first + "” is checked out in the worktree at " +
             refused->second +
             ", and git does not move a checked-out branch by fetching into it: switch to that "
             "worktree and pull it there.";
    }
    if (line == "There is no tracking information for the current branch.") {
      return "The current branch has no upstream branch, so there is nothing to pull from: push "
             "it with an upstream first, or set one.";
    }
  }
  if (needs_pull_mode(text)) {
    return "This branch and its upstream have diverged: choose whether to pull by merging or by "
           "rebasing.";
  }
  if (first_arg(args) == "fetch") {
    if (auto sentence = fetch_rejected(text)) return sentence;
  }
  if (first_arg(args) == "push") {
    const auto rejection = push_rejected(text);
    if (rejection == PushRejection::non_fast_forward) {
      return "The remote has commits you don't have: fetch them, and merge or rebase (pull) "
             "before pushing again, or force push to discard them.";
    }
    if (rejection == PushRejection::stale_info) {
      return "The remote branch has changed since your last fetch, so the force push was "
             "refused (it would have discarded commits you have not seen). Fetch, look at what "
             "is new, then decide again.";
    }
    if (rejection == PushRejection::tag_exists) {
      return "The remote already has a tag of that name, on another commit. A push does not "
             "move tags: delete it on the remote first if it is to change.";
    }
  }
  return std::nullopt;
}

std::optional<std::string> conflicts_left(std::string_view text) {
  std::vector<std::string> paths;
  std::size_t lines = 0;
  bool all_named = true;
  for (std::string_view line : split_lines(text)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() < 10 || !line.starts_with("CONFLICT (")) continue;
    ++lines;
    const std::size_t at = line.find("Merge conflict in ");
    const std::string_view path =
        at == std::string_view::npos ? std::string_view() : trim(line.substr(at + 18));
    if (path.empty()) all_named = false;
    paths.emplace_back(path);
  }
  if (lines == 0) return std::nullopt;
  const std::string which = all_named ? file_list(paths) : std::to_string(lines) + " files";
  return "The changes were applied with conflicts in " + which +
         ", left in the working tree. No commit was made, so there is nothing to continue: "
         "resolve the conflicts and commit, or discard the changes.";
}

// git's own progress lines (its own and the remote's), and the header that names the remote.
bool is_progress(std::string_view line) {
  if (line.starts_with("remote:")) line = trim(line.substr(7));
  static constexpr std::string_view kProgress[] = {
      "Enumerating objects", "Counting objects", "Compressing objects", "Writing objects",
      "Receiving objects",   "Resolving deltas", "Unpacking objects",   "Delta compression",
      "Total ",              "To ",              "From "};
  return std::any_of(std::begin(kProgress), std::end(kProgress),
                     [line](std::string_view p) { return line.starts_with(p); });
}

}  // namespace

std::string clean_output(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string line;
  auto end_line = [&out, &line] {
    out += line;
    line.clear();
  };
  std::size_t redraw_at = 0;  // where the line's current state begins in `line`
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\x1b') {
      // A control sequence: ESC [ parameters and intermediates, then one final byte; any other
      // escape is ESC and one byte.
      if (i + 1 < text.size() && text[i + 1] == '[') {
        std::size_t j = i + 2;
        while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x20 &&
               static_cast<unsigned char>(text[j]) <= 0x3F) {
          ++j;
        }
        i = j < text.size() ? j : text.size() - 1;
      } else {
        ++i;
      }
      continue;
    }
    if (c == '\r') {
      // A redraw: what follows replaces the line's state, unless nothing follows on the line.
      redraw_at = line.size();
      continue;
    }
    if (redraw_at > 0 && c != '\n') {
      line.erase(0, redraw_at);
      redraw_at = 0;
    }
    if (c == '\n') {
      line.resize(redraw_at > 0 ? redraw_at : line.size());
      redraw_at = 0;
      line.push_back('\n');
      end_line();
      continue;
    }
    line.push_back(c);
  }
  end_line();
  return out;
}

std::optional<std::string> failure_line(std::string_view text) {
  const auto lines = trimmed_lines(text);
  auto first = [&lines](auto&& wanted) -> std::optional<std::string> {
    for (std::string_view line : lines) {
      if (!line.empty() && wanted(line)) return std::string(line);
    }
    return std::nullopt;
  };
  if (auto line = first([](std::string_view l) {
        return l.starts_with("! [remote rejected]") || l.starts_with("! [rejected]");
      })) {
    return line;
  }
  if (auto line = first([](std::string_view l) {
        return l.starts_with("error:") || l.starts_with("fatal:");
      })) {
    return line;
  }
  if (auto line = first([](std::string_view l) {
        return l.starts_with("remote:") && !trim(l.substr(7)).empty() && !is_progress(l);
      })) {
    return line;
  }
  return first([](std::string_view l) { return !is_progress(l); });
}

std::string duration_text(std::chrono::nanoseconds duration) {
  using namespace std::chrono;
  if (duration % seconds(1) != nanoseconds(0)) {
    return std::to_string(duration_cast<milliseconds>(duration).count()) + " ms";
  }
  const auto secs = duration_cast<seconds>(duration).count();
  if (secs >= 3600 && secs % 3600 == 0) return std::to_string(secs / 3600) + " h";
  if (secs < 60 || secs % 60 != 0) return std::to_string(secs) + " s";
  return std::to_string(secs / 60) + " min";
}

std::string timed_out(const git::Cut& cut) {
  switch (cut.reason) {
    case git::CutReason::total:
      return "Timed out: still running after " + duration_text(cut.limit) + ".\n";
    case git::CutReason::no_output:
      return "Timed out: no output from git for " + duration_text(cut.limit) + ".\n";
    default:
      return "Stopped: it was cancelled.\n";
  }
}

}  // namespace vyn::ops::explain

namespace vyn::ops::explain {

std::string output_text(const git::GitOutput& output) {
  std::string text = output.err;
  text += '\n';
  utf8::append_lossy(text, output.out);
  return text;
}

std::string file_list(const std::vector<std::string>& names) {
  if (names.empty()) return "some files";
  if (names.size() == 1) return names.front();
  std::string out;
  const std::size_t shown = std::min<std::size_t>(names.size(), 10);
  const bool more = names.size() > 10;
  const std::size_t joined = more ? shown : shown - 1;
  for (std::size_t i = 0; i < joined; ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
  if (more) return out + " and " + std::to_string(names.size() - 10) + " more";
  return out + " and " + names.back();
}

std::optional<std::string> nothing_to_do(const std::vector<std::string>& args,
                                         const git::GitOutput& output) {
  const std::string text = output_text(output);
  bool up_to_date = false;
  bool nothing_to_commit = false;
  for (std::string_view line : trimmed_lines(text)) {
    if ((line.size() >= 18 &&
         (line.starts_with("Already up to date") || line.starts_with("Already up-to-date"))) ||
        (line.size() >= 15 && line.starts_with("Current branch ") &&
         line.ends_with(" is up to date."))) {
      up_to_date = true;
    }
    if ((line.size() >= 17 && line.starts_with("nothing to commit")) ||
        (line.size() >= 23 && line.starts_with("nothing added to commit"))) {
      nothing_to_commit = true;
    }
  }
  const std::string_view first = first_arg(args);
  if (up_to_date) {
    return first == "rebase" ? "Already up to date: there is nothing to rebase."
                             : "Already up to date: there is nothing to merge.";
  }
  if (nothing_to_commit) {
    if (first == "revert") return "Nothing to commit: the commit's changes are already undone here.";
    if (first == "cherry-pick") return "Nothing to commit: the commit's changes are already here.";
    return "Nothing to commit.";
  }
  return std::nullopt;
}

std::optional<PushRejection> push_rejected(std::string_view text) {
  for (std::string_view line : trimmed_lines(text)) {
    if (!line.starts_with("! [rejected]") && !line.starts_with("! [remote rejected]")) continue;
    if (line.ends_with("(fetch first)") || line.ends_with("(non-fast-forward)")) {
      return PushRejection::non_fast_forward;
    }
    if (line.ends_with("(stale info)")) return PushRejection::stale_info;
    if (line.ends_with("(already exists)")) return PushRejection::tag_exists;
  }
  return std::nullopt;
}

bool needs_pull_mode(std::string_view text) {
  return contains(text, "Need to specify how to reconcile divergent branches");
}

std::optional<std::string> fetch_rejected(std::string_view text) {
  for (std::string_view line : trimmed_lines(text)) {
    if (!line.starts_with("! [rejected]") || !line.ends_with("(non-fast-forward)")) continue;
    const std::size_t arrow = line.find("->");
    if (arrow == std::string_view::npos) continue;
    std::string_view local = trim(line.substr(arrow + 2));
    if (local.ends_with("(non-fast-forward)")) local.remove_suffix(18);
    local = trim(local);
    return "Branch “" + std::string(local) +
           "” has commits of its own that the remote branch does not have, so it cannot simply "
           "be moved forward to it (not a fast-forward). Check it out and pull, to merge or "
           "rebase.";
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> overwritten_files(std::string_view text,
                                                                     std::string_view phrase) {
  const auto lines = split_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t at = lines[i].find(phrase);
    if (at == std::string_view::npos) continue;
    const std::string operation(
        without_trailing(trim(lines[i].substr(at + phrase.size())), ':'));
    std::vector<std::string> names;
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      // The merge machinery indents the names with a tab, merge-ort with spaces.
      if (lines[j].empty() || (lines[j].front() != '\t' && lines[j].front() != ' ')) break;
      const std::string_view name = trim(lines[j]);
      if (!name.empty()) names.emplace_back(name);
    }
    return std::pair{operation, file_list(names)};
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> worktree_in_use(std::string_view line) {
  if (line.starts_with("fatal: ")) {
    if (line.size() == 7) return std::nullopt;
    line.remove_prefix(7);
  }
  if (!line.starts_with('\'')) return std::nullopt;
  return branch_and_path(line.substr(1), line, "' is already used by worktree at '",
                         "' is already checked out at '");
}

std::optional<std::pair<std::string, std::string>> branch_held_by_worktree(std::string_view line) {
  if (line.size() < 29) return std::nullopt;
  std::string_view rest;
  if (line.starts_with("error: cannot delete branch '") ||
      line.starts_with("error: Cannot delete branch '")) {
    rest = line.substr(29);
  } else {
    return std::nullopt;
  }
  return branch_and_path(rest, line, "' used by worktree at '", kCheckedOutAt);
}

std::optional<std::string> known_failure(const std::vector<std::string>& args,
                                         std::string_view text) {
  const auto lines = trimmed_lines(text);
  for (std::string_view line : lines) {
    if (contains(line, "Unable to create '") && contains(line, ".lock': File exists")) {
      return "Another git process is working in this repository: git found its lock file (named "
             "below). Try again once it is done.";
    }
  }
  if (is_network(args)) {
    if (auto sentence = network_failure(args, text, lines)) return sentence;
  }
  if (auto files = overwritten_files(
          text, "Your local changes to the following files would be overwritten by ")) {
    return "Your uncommitted changes to " + files->second + " would be overwritten by " +
           files->first + ". Commit or stash them first.";
  }
  if (auto files = overwritten_files(
          text, "The following untracked working tree files would be overwritten by ")) {
    return "Untracked files would be overwritten by " + files->first + ": " + files->second +
           ". Move or delete them first.";
  }
  for (std::string_view line : lines) {
    if (auto in_use = worktree_in_use(line)) {
      return "Branch “" + in_use->first + "” is checked out in another worktree, at " +
             in_use->second + ". Switch to that worktree, or check out another branch here.";
    }
    if (line.size() >= 23) {
      if (auto parts = between(line, "fatal: a branch named '", "' already exists")) {
        return "A branch named “" + std::string(parts->first) + "” already exists.";
      }
    }
    if (line.size() >= 12) {
      if (auto parts = between(line, "fatal: tag '", "' already exists")) {
        return "A tag named “" + std::string(parts->first) + "” already exists.";
      }
    }
    if (auto held = branch_held_by_worktree(line)) {
      return "Branch “" + held->first + "” is checked out in the worktree at " + held->second +
             ", so it cannot be deleted. Check out another branch there, or remove that "
             "worktree, first.";
    }
    if (line.size() >= 19) {
      // git has written both spellings over the years.
      auto parts = between(line, "error: the branch '", "' is not fully merged");
      if (!parts) parts = between(line, "error: The branch '", "' is not fully merged");
      if (parts) {
        return "Branch “" + std::string(parts->first) +
               "” is not fully merged: it has commits that are not in its upstream branch (or, "
               "without one, in HEAD), so git keeps it.";
      }
    }
    if (line.ends_with("is a merge but no -m option was given.")) {
      return "That commit is a merge: to " +
             std::string(first_arg(args) == "revert" ? "revert" : "cherry-pick") +
             " it, choose which of its parents is the mainline (usually the first, the branch it "
             "was merged into).";
    }
    if (line == "fatal: No current branch." || line == "You are not currently on a branch.") {
      return "No branch is checked out (HEAD is detached), so there is no current branch to do "
             "this on. Check out a branch first.";
    }
  }
  return conflicts_left(text);
}

StepOutcome explain(const std::vector<std::string>& args, const git::GitOutput& output) {
  if (auto message = nothing_to_do(args, output)) return Done{std::move(*message)};
  const std::string detail =
      clean_output(text::is_blank(output.err) ? utf8::lossy(output.out) : output.err);
  const std::string text = output_text(output);
  std::vector<dto::OpHint> hints;
  for (std::string_view line : trimmed_lines(text)) {
    std::optional<std::pair<std::string, std::string>> found = worktree_in_use(line);
    if (!found) found = branch_held_by_worktree(line);
    if (!found) found = refused_fetch(line);
    if (found) {
      hints.push_back(dto::OpHint{dto::OpHint::MakeActive{std::move(found->second)}});
      break;
    }
  }
  std::string message;
  if (auto sentence = known_failure(args, text)) {
    message = std::move(*sentence);
  } else if (auto line = is_network(args) ? failure_line(detail) : std::nullopt) {
    // Network commands run with --progress: their first lines count objects.
    message = std::move(*line);
  } else {
    message = git::git_failed(args, output.code, detail).message;
  }
  return Failed{std::move(message), detail, std::move(hints)};
}

}  // namespace vyn::ops::explain

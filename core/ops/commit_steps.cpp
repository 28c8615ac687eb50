// The commit's git steps: exactly the ticked files are staged into a private index made from
// HEAD and committed from there, so that whatever else the user staged stays staged; then the
// real index learns the committed paths, and the branch is pushed when asked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/ops/commit.h"
#include "core/ops/explain.h"
#include "core/ops/local.h"
#include "core/ops/network.h"
#include "core/ops/progress.h"
#include "core/repo/paths.h"
#include "core/text.h"
#include "core/utf8.h"

namespace vyn::ops::commit {
namespace {

namespace fs = std::filesystem;

// Later names tried when the first is taken (left behind by a process that died).
constexpr int kScratchSuffixes = 99;
// Missing paths asked about per ls-files command.
constexpr std::size_t kLsFilesBatch = 100;

std::error_code write_whole(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return {errno, std::generic_category()};
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code error{errno, std::generic_category()};
      ::close(fd);
      return error;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return {errno, std::generic_category()};
  return {};
}

std::string first_line(std::string_view text) {
  while (true) {
    const std::size_t at = text.find('\n');
    const std::string_view line = text::trim(text.substr(0, at));
    if (!line.empty()) return std::string(line);
    if (at == std::string_view::npos) return "git failed";
    text.remove_prefix(at + 1);
  }
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Where a push after the commit goes: the upstream's remote, else "origin", else the only
// remote. An error outcome (already worded) when there is none.
struct PushTarget {
  std::string branch;
  std::string remote;
};
Result<std::variant<PushTarget, StepOutcome>> push_target(const OpContext& ctx,
                                                          const std::optional<std::string>& branch,
                                                          const std::string& sentence) {
  using Out = std::variant<PushTarget, StepOutcome>;
  if (!branch) {
    return Out{push_failed(sentence, "HEAD is detached, so there is no branch to push.",
                           std::nullopt, {}, std::nullopt)};
  }
  auto remotes = network::read_remotes(ctx);
  if (!remotes) {
    return Out{push_failed(sentence, remotes.error().message, remotes.error().detail, {},
                           std::nullopt)};
  }
  auto upstream = network::read_upstreams(ctx, *branch);
  if (!upstream) {
    return Out{push_failed(sentence, upstream.error().message, upstream.error().detail, {},
                           std::nullopt)};
  }
  const auto named = [&](std::string_view name) {
    return std::find(remotes->begin(), remotes->end(), name) != remotes->end();
  };
  if (*upstream && named((*upstream)->remote)) return Out{PushTarget{*branch, (*upstream)->remote}};
  if (named("origin")) return Out{PushTarget{*branch, "origin"}};
  if (remotes->size() == 1) return Out{PushTarget{*branch, remotes->front()}};
  return Out{push_failed(sentence, "there is no remote to push it to.", std::nullopt, {},
                         std::nullopt)};
}

}  // namespace

Result<Scratch> Scratch::make(const fs::path& parent, std::uint64_t op_id) {
  const std::string base =
      "vyn-commit-" + std::to_string(::getpid()) + "-" + std::to_string(op_id);
  for (int n = 0; n <= kScratchSuffixes; ++n) {
    const fs::path folder = parent / (n == 0 ? base : base + "-" + std::to_string(n));
    if (::mkdir(folder.c_str(), 0777) == 0) return Scratch(folder);
    if (errno != EEXIST) return fail(io_error(folder, {errno, std::generic_category()}));
  }
  return fail(ErrorCode::io,
              "Could not make a temporary folder in " + repo::path_string(parent) + ".");
}

Scratch::Scratch(Scratch&& other) noexcept : folder_(std::move(other.folder_)) {
  other.folder_.clear();
}

Scratch::~Scratch() {
  if (folder_.empty()) return;
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

Result<std::string> Scratch::message(std::string_view text) const {
  const fs::path file = folder_ / "message";
  if (auto error = write_whole(file, text)) return fail(io_error(file, error));
  return file.string();
}

Result<std::string> Scratch::paths(const Ticked& paths) const {
  const fs::path file = folder_ / "paths";
  std::string bytes;
  for (const auto& path : paths) {
    bytes += path;
    bytes += '\0';
  }
  if (auto error = write_whole(file, bytes)) return fail(io_error(file, error));
  return "--pathspec-from-file=" + file.string();
}

Ticked chosen(const std::vector<git::status::FileEntry>& entries,
              const std::vector<std::string>& paths) {
  const Ticked ticked(paths.begin(), paths.end());
  Ticked out;
  for (const auto& entry : entries) {
    if (!is_ticked(entry, ticked)) continue;
    out.insert(entry.path);
    // Committing a rename's new side alone would keep the old file: its removal goes too.
    if (entry.status == git::status::FileStatus::renamed && entry.orig_path) {
      out.insert(*entry.orig_path);
    }
  }
  return out;
}

std::string output(const git::GitOutput& out) {
  const std::string_view err = text::trim_end(out.err);
  const std::string text = utf8::lossy(out.out);
  const std::string_view std_out = text::trim_end(text);
  if (!err.empty() && !std_out.empty()) return std::string(err) + "\n" + std::string(std_out);
  return std::string(err.empty() ? std_out : err);
}

StepOutcome step_failed(const std::vector<std::string>& args, const git::GitOutput& out) {
  std::string text = output(out);
  auto message = explain::known_failure(args, text);
  return Failed{message ? std::move(*message) : "Nothing was committed: " + first_line(text),
                std::move(text), {}};
}

StepResult commit_failed(const std::vector<std::string>& args, const git::GitOutput& out) {
  std::string text = output(out);
  std::string_view rest = text;
  while (true) {
    const std::size_t at = rest.find('\n');
    const std::string_view line = text::trim(rest.substr(0, at));
    if (line.starts_with("nothing to commit") || line.starts_with("nothing added to commit") ||
        line.starts_with("no changes added to commit")) {
      return fail(nothing_to_commit());
    }
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  std::string message;
  if (contains(text, "Please tell me who you are") ||
      contains(text, "unable to auto-detect email address") ||
      contains(text, "unable to auto-detect name") || contains(text, "empty ident name")) {
    message = "Nothing was committed: git does not know who you are. Set your name and email "
              "(git config --global user.name \"Your Name\", and user.email), then commit again.";
  } else if (contains(text, "gpg failed to sign the data") ||
             contains(text, "failed to sign commit object")) {
    message = "Nothing was committed: the commit could not be signed. vyn runs git without a "
              "terminal, so a signing program that asks for a passphrase there fails at once. Use "
              "an agent or a graphical passphrase prompt (see “Actions” in the README), or commit "
              "in a terminal.";
  } else if (contains(text, "Aborting commit due to empty commit message")) {
    message = "Nothing was committed: the message is empty once git removes comment lines (lines "
              "starting with #).";
  } else if (auto known = explain::known_failure(args, text)) {
    message = std::move(*known);
  } else {
    message = "Nothing was committed: git or one of the repository's hooks (pre-commit, "
              "commit-msg) refused the commit. What it said is below.";
  }
  return Failed{std::move(message), std::move(text), {}};
}

CoreError nothing_to_commit() {
  return CoreError::make(ErrorCode::nothing_to_do,
                         "Nothing to commit: the ticked files have no changes now.");
}

std::string files(std::uint64_t count) {
  return count == 1 ? "1 file" : std::to_string(count) + " files";
}

CoreError io_error(const fs::path& path, std::error_code error) {
  return CoreError::make(ErrorCode::io, "Could not write " + repo::path_string(path) + ".",
                         error.message());
}

StepOutcome push_failed(const std::string& sentence, const std::string& push_message,
                        const std::optional<std::string>& push_detail,
                        std::vector<dto::OpHint> hints, std::optional<dto::OpHint> extra) {
  std::vector<dto::OpHint> all;
  if (extra) all.push_back(std::move(*extra));
  all.insert(all.end(), std::make_move_iterator(hints.begin()),
             std::make_move_iterator(hints.end()));
  const bool with_detail = push_detail && !push_detail->empty();
  return Failed{"Committed. The push failed: " + push_message,
                with_detail ? sentence + "\n" + *push_detail : sentence, std::move(all)};
}

StepResult commit_ticked(const std::vector<std::string>& paths, const std::string& message,
                         bool push, const OpContext& ctx) {
  auto kind = progress::state_files(ctx);
  if (!kind) return fail(std::move(kind.error()));
  const bool merging =
      *kind && (*kind)->kind() == git::progress::InProgressKind::merge;

  auto status = ctx.read({"status", "--porcelain=v2", "-z", "--untracked-files=all",
                          "--ignore-submodules=all"});
  if (!status) return fail(std::move(status.error()));
  if (status->code != 0) {
    return fail(ErrorCode::git_failed, "Could not read the changed files.", status->err);
  }
  Ticked picked = chosen(git::status::parse_files(status->out), paths);
  if (picked.empty()) return fail(nothing_to_commit());

  auto head_before = local::head_commit(ctx);
  if (!head_before) return fail(std::move(head_before.error()));

  auto where = ctx.read({"rev-parse", "--git-path", "index"});
  if (!where) return fail(std::move(where.error()));
  if (where->code != 0) return fail(ErrorCode::git_failed, "Could not find the index.", where->err);
  std::string index_text = where->text();
  while (!index_text.empty() && (index_text.back() == '\n' || index_text.back() == '\r')) {
    index_text.pop_back();
  }
  const fs::path index_path = ctx.cwd / index_text;
  const fs::path parent =
      index_path.has_parent_path() ? index_path.parent_path() : ctx.cwd;

  auto scratch = Scratch::make(parent, ctx.op_id);
  if (!scratch) return fail(std::move(scratch.error()));
  auto message_file = scratch->message(message);
  if (!message_file) return fail(std::move(message_file.error()));

  git::GitRunner runner = ctx.runner;
  if (!merging) {
    runner = ctx.runner.with_index_file((scratch->folder() / "index").string());
    if (*head_before) {
      const std::vector<std::string> args = {"read-tree", **head_before};
      auto out = runner.run(ctx.cwd, args, true);
      if (!out) return fail(std::move(out.error()));
      if (out->code != 0) return step_failed(args, *out);
    }
  }

  std::vector<std::string> missing;
  for (const auto& path : picked) {
    struct stat st;
    if (::lstat((ctx.cwd / path).c_str(), &st) != 0) missing.push_back(path);
  }
  if (!missing.empty()) {
    Ticked known;
    for (std::size_t at = 0; at < missing.size(); at += kLsFilesBatch) {
      std::vector<std::string> args = {"--literal-pathspecs", "ls-files", "-z", "--cached", "--"};
      const std::size_t end = std::min(missing.size(), at + kLsFilesBatch);
      args.insert(args.end(), missing.begin() + at, missing.begin() + end);
      auto out = runner.run(ctx.cwd, args, false);
      if (!out) return fail(std::move(out.error()));
      if (out->code != 0) return fail(ErrorCode::git_failed, "Could not read the index.", out->err);
      std::string_view rest = out->out;
      while (!rest.empty()) {
        const std::size_t nul = rest.find('\0');
        const std::string_view piece = rest.substr(0, nul);
        if (!piece.empty()) known.insert(utf8::lossy(piece));
        rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
      }
    }
    // An untracked file that vanished since the status read has nothing left to commit.
    for (const auto& path : missing) {
      if (!known.contains(path)) picked.erase(path);
    }
    if (picked.empty()) return fail(nothing_to_commit());
  }

  auto pathspec = scratch->paths(picked);
  if (!pathspec) return fail(std::move(pathspec.error()));
  {
    const std::vector<std::string> args = {"--literal-pathspecs", "add", "-A", *pathspec,
                                           "--pathspec-file-nul"};
    auto out = runner.run(ctx.cwd, args, true);
    if (!out) return fail(std::move(out.error()));
    if (out->code != 0) return step_failed(args, *out);
  }
  if (!merging && *head_before) {
    auto out = runner.run(ctx.cwd, {"diff-index", "--cached", "--quiet", **head_before, "--"}, false);
    if (!out) return fail(std::move(out.error()));
    if (out->code == 0) return fail(nothing_to_commit());
  }
  // Set when git ended badly (a stop during the post-commit hook, say) after it had made the
  // commit: what follows must still run, stop or not, or the real index would stage a revert.
  std::optional<OpContext> late;
  std::optional<std::string> late_note;
  {
    const std::vector<std::string> args = {"commit", "--cleanup=strip", "-F", *message_file};
    auto out = runner.run(ctx.cwd, args, true);
    if (!out || out->code != 0) {
      late.emplace(ctx);
      late->runner = ctx.runner.for_op(ctx.op_id, nullptr);
      auto now = local::head_commit(*late);
      const bool made = now && *now && *now != *head_before;
      if (!made) {
        if (!out) return fail(std::move(out.error()));
        return commit_failed(args, *out);
      }
      ctx.outran_stop = true;
      const std::string said = out ? output(*out) : out.error().detail.value_or("");
      late_note = (out ? std::string("git failed after it had made the commit.")
                       : std::string("The stop came too late: git had already made the commit.")) +
                  (text::is_blank(said) ? std::string() : "\n" + said);
    }
  }
  const OpContext& after = late ? *late : ctx;

  auto head_after = local::head_commit(after);
  if (!head_after) return fail(std::move(head_after.error()));
  if (!*head_after) return fail(ErrorCode::git_failed, "The new commit cannot be found.");

  std::optional<std::string> index_failure;
  if (!merging) {
    // The real index takes the committed content of these paths only; everything else the user
    // staged stays as it was.
    auto out = after.write({"--literal-pathspecs", "reset", "-q", *pathspec, "--pathspec-file-nul"});
    if (!out) return fail(std::move(out.error()));
    if (out->code != 0) index_failure = output(*out);
  }
  { Scratch done = std::move(*scratch); }

  std::vector<std::string> diff = {"diff-tree"};
  if (*head_before) {
    diff.insert(diff.end(), {"-r", "-z", "--name-only", "-M", **head_before, **head_after});
  } else {
    diff.insert(diff.end(), {"--root", "-r", "-z", "--name-only", **head_after});
  }
  auto changed = after.read(diff);
  if (!changed) return fail(std::move(changed.error()));
  std::uint64_t count = 0;
  bool skip_id = !*head_before;
  std::string_view rest = changed->out;
  while (!rest.empty()) {
    const std::size_t nul = rest.find('\0');
    const std::string_view piece = rest.substr(0, nul);
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
    if (piece.empty()) continue;
    if (skip_id) {
      skip_id = false;  // the --root form prints the commit id first
      continue;
    }
    ++count;
  }

  auto branch = local::current_branch(after);
  if (!branch) return fail(std::move(branch.error()));
  const std::string place = *branch ? "to " + **branch : "on the detached HEAD";
  const std::string sentence =
      (merging ? "Concluded the merge: committed " : "Committed ") + files(count) + " " + place +
      " (" + short_hash(**head_after) + ").";

  if (index_failure && late_note) *index_failure += "\n" + *late_note;
  if (index_failure) {
    std::string warning =
        sentence + " The committed files may still show as changed: updating the index failed "
                   "(below).";
    if (!push) return DoneWithDetail{std::move(warning), std::move(index_failure), {}};
    // The user asked for a push: say it was not made, and offer it.
    std::vector<dto::OpHint> hints;
    if (*branch) {
      auto target = push_target(after, *branch, sentence);
      if (target) {
        if (const auto* t = std::get_if<PushTarget>(&*target)) {
          hints.push_back(dto::OpHint{dto::OpHint::Push{t->branch, t->remote}});
        }
      }
    }
    return DoneWithDetail{std::move(warning) + " The push was not made.",
                          std::move(index_failure), std::move(hints)};
  }
  if (late_note) {
    // The stop was meant for the commit; a push the user did not see coming is not made.
    return DoneWithDetail{push ? sentence + " The push was not made." : sentence,
                          std::move(late_note), {}};
  }
  if (!push) return Done{sentence};

  auto target = push_target(ctx, *branch, sentence);
  if (!target) return fail(std::move(target.error()));
  if (auto* outcome = std::get_if<StepOutcome>(&*target)) return std::move(*outcome);
  const auto& t = std::get<PushTarget>(*target);
  const dto::OpHint hint{dto::OpHint::Push{t.branch, t.remote}};
  auto pushed = network::push_branch(ctx, t.branch, t.remote, std::nullopt, false, std::nullopt,
                                     std::nullopt);
  if (!pushed) {
    return push_failed(sentence, pushed.error().message, pushed.error().detail, {}, hint);
  }
  return std::visit(
      [&](auto& o) -> StepOutcome {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, Done>) {
          return Done{sentence + " " + o.message};
        } else if constexpr (std::is_same_v<T, DoneWithDetail>) {
          return DoneWithDetail{sentence + " " + o.message, std::move(o.detail),
                                std::move(o.hints)};
        } else if constexpr (std::is_same_v<T, Stopped>) {
          return push_failed(sentence, o.message, o.detail, {}, hint);
        } else {
          return push_failed(sentence, o.message, o.detail, std::move(o.hints), hint);
        }
      },
      *pushed);
}

}  // namespace vyn::ops::commit

namespace vyn::ops {

StepResult run_commit(const std::vector<std::string>& paths, const std::string& message, bool push,
                      const OpContext& ctx) {
  return commit::commit_ticked(paths, message, push, ctx);
}

}  // namespace vyn::ops

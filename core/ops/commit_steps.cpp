// The commit's git steps: exactly the ticked files are staged into a private index made from
// HEAD and committed from there, so that whatever else the user staged stays staged; then the
// real index learns the committed paths, and the branch is pushed when asked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "core/ops/commit.h"
#include "core/ops/commit_index.h"
#include "core/ops/explain.h"
#include "core/ops/local.h"
#include "core/ops/network.h"
#include "core/ops/progress_collector.h"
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

std::string first_line(std::string_view text) {
  for (const std::string_view line : text::lines(text)) {
    const std::string_view trimmed = text::trim(line);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "git failed";
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The non-empty pieces of git's NUL-separated output.
std::vector<std::string_view> nul_pieces(std::string_view out) {
  std::vector<std::string_view> pieces;
  while (!out.empty()) {
    const std::size_t nul = out.find('\0');
    if (nul != 0) pieces.push_back(out.substr(0, nul));
    out.remove_prefix(nul == std::string_view::npos ? out.size() : nul + 1);
  }
  return pieces;
}

// "vyn-commit-{pid}-{op}": the scratch folder's first name, and what the commit writes into the
// index lock it holds.
std::string owner_name(std::uint64_t op_id) {
  return std::string(kLockOwner) + std::to_string(::getpid()) + "-" + std::to_string(op_id);
}

// The refusal other operations give when git meets the same lock, worded from the line git
// writes then.
StepOutcome index_held(const fs::path& index) {
  fs::path lock = index;
  lock += ".lock";
  git::GitOutput said;
  said.code = 128;
  said.err = "fatal: Unable to create '" + repo::path_string(lock) + "': File exists.";
  return explain::explain({"commit"}, said);
}

CoreError ambiguous(const std::string& shown) {
  return CoreError::make(
      ErrorCode::bad_request,
      "“" + shown + "” cannot be committed from here: more than one file shows under this name, "
      "because their names hold bytes that are not UTF-8 (shown as “\xEF\xBF\xBD”). Rename them, "
      "or commit them with git in a terminal.");
}

// The paths that git lists (NUL-separated, its bytes) for `args` followed by `paths`, asked in
// batches so that no command line grows long.
Result<Ticked> listed(const git::GitRunner& runner, const fs::path& cwd,
                      const std::vector<std::string>& args, const std::vector<std::string>& paths) {
  Ticked out;
  for (std::size_t at = 0; at < paths.size(); at += kLsFilesBatch) {
    std::vector<std::string> command = {"--literal-pathspecs"};
    command.insert(command.end(), args.begin(), args.end());
    const std::size_t end = std::min(paths.size(), at + kLsFilesBatch);
    command.insert(command.end(), paths.begin() + at, paths.begin() + end);
    auto run = runner.run(cwd, command, false);
    if (!run) return fail(std::move(run.error()));
    if (run->code != 0) return fail(ErrorCode::git_failed, "Could not read the index.", run->err);
    for (auto piece : nul_pieces(run->out)) out.emplace(piece);
  }
  return out;
}

// What the index of `runner` holds apart from HEAD, other than the paths to commit.
Result<Ticked> others_staged(const git::GitRunner& runner, const fs::path& cwd,
                             const std::optional<std::string>& head, const Ticked& committed) {
  const std::vector<std::string> args =
      head ? std::vector<std::string>{"diff-index", "--cached", "-z", "--name-only", *head, "--"}
           : std::vector<std::string>{"ls-files", "-z", "--cached"};
  auto run = runner.run(cwd, args, false);
  if (!run) return fail(std::move(run.error()));
  if (run->code != 0) return fail(ErrorCode::git_failed, "Could not read the index.", run->err);
  Ticked out;
  for (auto piece : nul_pieces(run->out)) {
    if (!committed.contains(piece)) out.emplace(piece);
  }
  return out;
}

// A pre-commit hook may change what is committed (a formatter that stages its work): the real
// index then takes the committed content of those paths. The text of a failure, which leaves
// the commit made.
Result<std::optional<std::string>> match_hook_edits(const OpContext& ctx, const Scratch& scratch,
                                                    RealIndex& real, const Ticked& committed,
                                                    const std::string& head) {
  auto out = ctx.read({"diff-index", "--cached", "-z", "--name-only", head, "--"});
  if (!out) return fail(std::move(out.error()));
  if (out->code != 0) return std::optional(output(*out));
  Ticked edited;
  for (auto piece : nul_pieces(out->out)) {
    if (committed.contains(piece)) edited.emplace(piece);
  }
  if (edited.empty()) return std::optional<std::string>{};
  const fs::path fixed = scratch.folder() / "fixed";
  if (auto error = copy_index(real.path(), fixed)) return std::optional(error.message());
  auto spec = scratch.list("edited", edited);
  if (!spec) return fail(std::move(spec.error()));
  auto reset = ctx.runner.with_index_file(fixed.string())
                   .run(ctx.cwd, {"--literal-pathspecs", "reset", "-q", head, *spec,
                                  "--pathspec-file-nul"},
                        true);
  if (!reset) return fail(std::move(reset.error()));
  if (reset->code != 0) return std::optional(output(*reset));
  if (auto replaced = real.replace_with(fixed); !replaced) {
    return std::optional(replaced.error().message + " " + replaced.error().detail.value_or(""));
  }
  return std::optional<std::string>{};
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
  const std::string base = owner_name(op_id);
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
  if (auto error = write_whole(file, text, O_TRUNC)) return fail(io_error(file, error));
  return file.string();
}

Result<std::string> Scratch::paths(const Ticked& paths) const { return list("paths", paths); }

Result<std::string> Scratch::list(std::string_view name, const Ticked& paths) const {
  const fs::path file = folder_ / name;
  std::string bytes;
  for (const auto& path : paths) {
    bytes += path;
    bytes += '\0';
  }
  if (auto error = write_whole(file, bytes, O_TRUNC)) return fail(io_error(file, error));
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
  for (const std::string_view raw : text::lines(text)) {
    const std::string_view line = text::trim(raw);
    if (line.starts_with("nothing to commit") || line.starts_with("nothing added to commit") ||
        line.starts_with("no changes added to commit")) {
      return fail(nothing_to_commit());
    }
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
  // git's bytes, so that a name that is not UTF-8 reaches git and the file system as it is.
  const auto entries = git::status::parse_files_bytes(status->out);
  if (auto both = ambiguous_tick(entries, Ticked(paths.begin(), paths.end()))) {
    return fail(ambiguous(*both));
  }
  Ticked picked = chosen(entries, paths);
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

  // Outside a merge the real index is held from here to the end (a merge's commit goes through
  // it, and git holds it then).
  std::optional<RealIndex> real;
  if (!merging) {
    auto taken = RealIndex::take(index_path, owner_name(ctx.op_id) + "\n");
    if (!taken) return fail(std::move(taken.error()));
    if (!*taken) return index_held(index_path);
    real.emplace(std::move(**taken));
  }

  auto scratch = Scratch::make(parent, ctx.op_id);
  if (!scratch) return fail(std::move(scratch.error()));
  auto message_file = scratch->message(message);
  if (!message_file) return fail(std::move(message_file.error()));
  // Declared after the scratch folder, which holds the old index, so that the old index comes
  // back before the folder goes.
  std::optional<RealIndex> held = std::move(real);
  real.reset();

  // The ticked files are staged once, into a copy of the real index, which becomes the new real
  // index: their entries keep what git learnt when it read them, so nothing is read again.
  const fs::path next = scratch->folder() / "next";
  git::GitRunner staging = ctx.runner;
  if (!merging) {
    if (auto copied = held->copy_to(next, scratch->folder() / "before"); !copied) {
      return fail(std::move(copied.error()));
    }
    staging = ctx.runner.with_index_file(next.string());
  }

  std::vector<std::string> missing;
  for (const auto& path : picked) {
    struct stat st;
    if (::lstat((ctx.cwd / path).c_str(), &st) != 0) missing.push_back(path);
  }
  // Removed from the working tree and from the index, still in HEAD: a deletion already staged,
  // committed as it is.
  Ticked staged_away;
  if (!missing.empty()) {
    auto known = listed(staging, ctx.cwd, {"ls-files", "-z", "--cached", "--"}, missing);
    if (!known) return fail(std::move(known.error()));
    std::vector<std::string> unknown;
    for (const auto& path : missing) {
      if (!known->contains(path)) unknown.push_back(path);
    }
    if (!merging && *head_before && !unknown.empty()) {
      auto deleted = listed(staging, ctx.cwd,
                            {"diff-index", "--cached", "-z", "--name-only", "--diff-filter=D",
                             **head_before, "--"},
                            unknown);
      if (!deleted) return fail(std::move(deleted.error()));
      staged_away = std::move(*deleted);
    }
    // An untracked file that vanished since the status read has nothing left to commit.
    for (const auto& path : unknown) {
      if (!staged_away.contains(path)) picked.erase(path);
    }
    if (picked.empty()) return fail(nothing_to_commit());
  }

  Ticked to_add;
  std::set_difference(picked.begin(), picked.end(), staged_away.begin(), staged_away.end(),
                      std::inserter(to_add, to_add.end()));
  if (!to_add.empty()) {
    auto added = scratch->paths(to_add);
    if (!added) return fail(std::move(added.error()));
    const std::vector<std::string> args = {"--literal-pathspecs", "add", "-A", *added,
                                           "--pathspec-file-nul"};
    auto out = staging.run(ctx.cwd, args, true);
    if (!out) return fail(std::move(out.error()));
    if (out->code != 0) return step_failed(args, *out);
  }

  // The private index the commit is made from: the new index with everything else the user
  // staged taken back to HEAD.
  git::GitRunner runner = ctx.runner;
  if (!merging) {
    const fs::path index = scratch->folder() / "index";
    std::error_code error;
    if (fs::exists(next, error)) {
      if (auto copied = copy_index(next, index)) return fail(io_error(index, copied));
    }
    runner = ctx.runner.with_index_file(index.string());
    auto others = others_staged(runner, ctx.cwd, *head_before, picked);
    if (!others) return fail(std::move(others.error()));
    if (!others->empty()) {
      auto spec = scratch->list("others", *others);
      if (!spec) return fail(std::move(spec.error()));
      std::vector<std::string> args = {"--literal-pathspecs", "reset", "-q"};
      if (*head_before) args.push_back(**head_before);
      args.insert(args.end(), {*spec, "--pathspec-file-nul"});
      auto out = runner.run(ctx.cwd, args, true);
      if (!out) return fail(std::move(out.error()));
      if (out->code != 0) return step_failed(args, *out);
    }
  }
  if (!merging && *head_before) {
    auto out = runner.run(ctx.cwd, {"diff-index", "--cached", "--quiet", **head_before, "--"}, false);
    if (!out) return fail(std::move(out.error()));
    if (out->code == 0) return fail(nothing_to_commit());
  }
  // git writes its own index before its post-commit hook runs: ours is in place before git
  // starts, so that whenever this process dies from here on, the index matches the commit git
  // goes on to make. When no commit comes of it, the old index comes back.
  if (held) {
    if (auto replaced = held->replace_with(next); !replaced) return fail(std::move(replaced.error()));
  }
  // Set when git ended badly (a stop during the post-commit hook, say) after it had made the
  // commit: what follows must still run, stop or not.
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
  if (held) held->keep();
  const OpContext& after = late ? *late : ctx;

  auto head_after = local::head_commit(after);
  if (!head_after) return fail(std::move(head_after.error()));
  if (!*head_after) return fail(ErrorCode::git_failed, "The new commit cannot be found.");

  std::optional<std::string> index_failure;
  if (held) {
    auto fixed = match_hook_edits(after, *scratch, *held, picked, **head_after);
    if (!fixed) return fail(std::move(fixed.error()));
    index_failure = std::move(*fixed);
    held.reset();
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
  std::uint64_t count = nul_pieces(changed->out).size();
  // The --root form prints the commit id first.
  if (!*head_before && count > 0) --count;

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

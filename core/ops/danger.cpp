/*
 * Assesses, before an operation runs, what it could destroy, and returns one Danger per risk with
 * a message, an optional detail list and a token. danger_list picks an assessor from the request
 * body's alternative. Each assessor reads repository state through the operation's context and
 * builds its token from the commits, path lists and stat fingerprints it looked at. all_confirmed
 * then matches confirmations to dangers by kind and token, so a confirmation stops counting once
 * that state changes. fnv1a, hex16 and stat_fingerprint_map turn that state into short hexadecimal
 * digests.
 */
#include "core/ops/danger.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "core/git/in_progress.h"
#include "core/git/status.h"
#include "core/ops/local.h"
#include "core/ops/progress_collector.h"
#include "core/ops/stash.h"
#include "core/ops/worktree_danger.h"
#include "core/text.h"

namespace vyn::ops::danger {
namespace fs = std::filesystem;

namespace {
// Paths past this index are never stat'ed and so do not affect the fingerprint, which bounds the
// lstat calls made for a large change set.
constexpr std::size_t kMaxFingerprintPaths = 5000;
}  // namespace

// Each byte is XORed into the hash, which is then multiplied by the 64-bit FNV prime; unsigned
// arithmetic wraps modulo 2^64. Passing an earlier result as `hash` continues one digest over
// concatenated input, and empty input returns `hash` unchanged.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash) {
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The buffer holds 16 digits plus the terminator, and %016llx zero-pads, so every value gives
// exactly 16 characters: 255 becomes "00000000000000ff".
std::string hex16(std::uint64_t value) {
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(value));
  return buffer;
}

// Appends one record per path to a single buffer and hashes the buffer once, so the order and the
// number of paths matter as well as their contents. A record is one 0xFF byte when lstat fails,
// and otherwise 24 bytes: 8 for the size and 16 for the modification time in nanoseconds.
std::uint64_t stat_fingerprint_map(const fs::path& root, const std::vector<std::string>& paths,
                                   bool trim_slashes) {
  std::string buffer;
  const std::size_t n = std::min(paths.size(), kMaxFingerprintPaths);
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view rel = paths[i];
    // Lets a directory listed with a trailing "/" be stat'ed as the directory entry itself.
    if (trim_slashes) {
      while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
    }
    const fs::path full = root / fs::path(std::string(rel));
    struct stat st;
    // A missing entry still adds a marker byte, so a path that appears or vanishes changes the
    // digest instead of silently dropping out of it.
    if (::lstat(full.c_str(), &st) != 0) {
      buffer.push_back(static_cast<char>(0xFF));
      continue;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Bytes go out least significant first, so the record does not depend on the host's byte
    // order.
    for (int b = 0; b < 8; ++b) buffer.push_back(static_cast<char>((size >> (8 * b)) & 0xFF));
    // 128 bits so that seconds times 10^9 cannot overflow; tv_sec 2 with tv_nsec 5 gives
    // 2000000005.
    unsigned __int128 nanos = 0;
    // Negative or out-of-range times leave nanos at 0 instead of wrapping when they are cast to
    // unsigned.
    if (st.st_mtim.tv_sec >= 0 && st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec < 1000000000) {
      nanos = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1000000000u +
              static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
    }
    for (int b = 0; b < 16; ++b) buffer.push_back(static_cast<char>((nanos >> (8 * b)) & 0xFF));
  }
  return fnv1a(buffer);
}

// lstat does not follow links, so a symbolic link counts as present even when its target is
// missing; directories and other entry types give false.
bool is_present_file(const fs::path& root, std::string_view path) {
  struct stat st;
  const fs::path full = root / fs::path(std::string(path));
  if (::lstat(full.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
}

// Strips only these two prefixes, of 13 and 11 characters: "refs/remotes/origin/main" gives
// "origin/main", while "refs/tags/v1" is returned as it is. The result views `ref`'s storage.
std::string_view short_ref(std::string_view ref) {
  if (ref.starts_with("refs/remotes/")) return ref.substr(13);
  if (ref.starts_with("refs/heads/")) return ref.substr(11);
  return ref;
}

Result<bool> has_commit(const OpContext& ctx, std::string_view revision) {
  return local::commit_exists(ctx, revision);
}

namespace {

// Only a failure to run git is an error; the exit code is not checked, so a failing count also
// comes back as 0.
Result<std::uint64_t> count(const OpContext& ctx, std::vector<std::string> args) {
  auto out = ctx.read(args);
  if (!out) return fail(std::move(out.error()));
  // A count git printed; 0 for anything unreadable.
  return text::parse_u32(text::trim(out->text())).value_or(0);
}

// The commit a ref names, trimmed; none when git exits non-zero.
Result<std::optional<std::string>> commit_of(const OpContext& ctx, std::string_view ref) {
  // "^{commit}" peels a tag to the commit it names; with --verify --quiet, a name that resolves to
  // no commit exits non-zero without printing anything.
  auto out = ctx.read({"rev-parse", "--verify", "--quiet", std::string(ref) + "^{commit}"});
  if (!out) return fail(std::move(out.error()));
  if (out->code != 0) return std::nullopt;
  return std::string(text::trim(out->text()));
}

// The current branch as head_state reads it; empty when there is none.
Result<std::string> branch_text(const OpContext& ctx) {
  auto out = ctx.read({"symbolic-ref", "-q", "HEAD"});
  if (!out) return fail(std::move(out.error()));
  // With -q, symbolic-ref exits non-zero and prints nothing when HEAD is detached, so that case
  // gives the empty string.
  if (out->code != 0) return std::string();
  const std::string text = out->text();
  const std::string_view ref = text::trim(text);
  // The size check rejects a bare "refs/heads/"; a symbolic HEAD that points outside refs/heads
  // also counts as no branch.
  if (ref.starts_with("refs/heads/") && ref.size() > 11) return std::string(ref.substr(11));
  return std::string();
}

// Splits git's -z output. Empty pieces are dropped, so a trailing or doubled NUL adds nothing, and
// a final piece without a terminator is kept: "a\0b\0" gives {"a", "b"}.
std::vector<std::string> split_nul(std::string_view bytes) {
  std::vector<std::string> out;
  while (!bytes.empty()) {
    const std::size_t nul = bytes.find('\0');
    const std::string_view piece = bytes.substr(0, nul);
    if (!piece.empty()) out.emplace_back(piece);
    if (nul == std::string_view::npos) break;
    bytes.remove_prefix(nul + 1);
  }
  return out;
}

// Puts the separator only between parts: no parts give "", and one part is returned without any
// separator.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// 1 gives "1 commit"; 0 gives "0 commits".
std::string count_text(std::uint64_t n) {
  return n == 1 ? "1 commit" : std::to_string(n) + " commits";
}

}  // namespace

// Several tokens include this text, so switching branch or moving HEAD makes them stale. It reads
// "main\n<hash>" on a branch, "\n<hash>" when detached, and "main\n" on an unborn branch.
Result<std::string> head_state(const OpContext& ctx) {
  auto branch = branch_text(ctx);
  if (!branch) return fail(std::move(branch.error()));
  auto commit = commit_of(ctx, "HEAD");
  if (!commit) return fail(std::move(commit.error()));
  return *branch + "\n" + commit->value_or("");
}

// Compares the branch with a base: its upstream when that resolves to a commit, otherwise HEAD
// when HEAD has a commit, otherwise nothing. A missing branch, or one whose tip is an ancestor of
// the base, gives none.
Result<std::optional<dto::Danger>> branch_danger(const OpContext& ctx, std::string_view branch) {
  const std::string b(branch);
  const std::string ref = "refs/heads/" + b;
  auto exists = has_commit(ctx, ref);
  if (!exists) return fail(std::move(exists.error()));
  if (!*exists) return std::nullopt;

  std::optional<std::string> upstream;
  // %00 puts a NUL between the ref name and its upstream. The line is matched on the exact ref
  // name, and an empty upstream after the NUL leaves `upstream` unset.
  auto refs = ctx.read({"for-each-ref", "--format=%(refname)%00%(upstream)", ref});
  if (!refs) return fail(std::move(refs.error()));
  {
    const std::string text = refs->text();
    for (std::string_view line : text::lines(text)) {
      const std::size_t nul = line.find('\0');
      if (nul == std::string_view::npos || line.substr(0, nul) != ref) continue;
      if (nul + 1 < line.size()) upstream = std::string(line.substr(nul + 1));
      break;
    }
  }
  // An upstream that is configured but not fetched here does not count, so the comparison falls
  // back to HEAD.
  if (upstream) {
    auto counts = has_commit(ctx, *upstream);
    if (!counts) return fail(std::move(counts.error()));
    if (!*counts) upstream.reset();
  }
  auto head_ok = has_commit(ctx, "HEAD");
  if (!head_ok) return fail(std::move(head_ok.error()));
  const std::optional<std::string> base =
      upstream ? upstream : (*head_ok ? std::optional<std::string>("HEAD") : std::nullopt);
  if (base) {
    auto merged = ctx.read({"merge-base", "--is-ancestor", ref, *base});
    if (!merged) return fail(std::move(merged.error()));
    // Exit code 0 means the branch tip is reachable from the base, so deleting the branch loses
    // nothing.
    if (merged->code == 0) return std::nullopt;
  }
  // Without a base, every commit reachable from the branch is counted. A branch 3 commits ahead of
  // its upstream gives "3 commits" and the pronoun "them".
  std::vector<std::string> args = {"rev-list", "--count", ref};
  if (base) {
    args.push_back("--not");
    args.push_back(*base);
  }
  auto n = count(ctx, args);
  if (!n) return fail(std::move(n.error()));
  const std::string counted = count_text(*n);
  const std::string pronoun = *n == 1 ? "it" : "them";
  auto cur = branch_text(ctx);
  if (!cur) return fail(std::move(cur.error()));

  std::string message;
  if (!upstream) {
    if (*head_ok) {
      message = "Branch “" + b + "” has " + counted + " not merged into " +
                (cur->empty() ? std::string("HEAD") : *cur) + ": deleting it loses " + pronoun +
                ".";
    } else {
      message = "Branch “" + b + "” has " + counted +
                ", and no commit is checked out to compare it with: deleting it loses " +
                pronoun + ".";
    }
  } else {
    const std::string up(short_ref(*upstream));
    bool in_head = false;
    // Checked only when another branch is current. It tells whether commits missing from the
    // upstream still survive in the current branch; on a detached HEAD, in_head stays false.
    if (*head_ok && !cur->empty() && *cur != b) {
      auto merged = ctx.read({"merge-base", "--is-ancestor", ref, "HEAD"});
      if (!merged) return fail(std::move(merged.error()));
      in_head = merged->code == 0;
    }
    if (in_head) {
      message = "Branch “" + b + "” has " + counted + " not in its upstream branch " + up +
                ": its commits are in " + *cur + ", but not yet in " + up + ".";
    } else {
      message = "Branch “" + b + "” has " + counted + " not in its upstream branch " + up +
                ": deleting it loses " + pronoun + ".";
    }
  }
  // The token is the branch tip, so a branch that moves after the assessment needs a new
  // confirmation.
  auto tip = commit_of(ctx, ref);
  if (!tip) return fail(std::move(tip.error()));
  return dto::Danger{dto::DangerKind::delete_unmerged_branch, std::move(message), std::nullopt,
                     *tip};
}

namespace {

using R = dto::OpRequest;
using Dangers = std::vector<dto::Danger>;

// Only force pushes are assessed. The last-fetched remote-tracking ref stands for what the push
// would replace, and it is compared with the local branch.
Result<Dangers> force_push(const OpContext& ctx, const R::Push& push) {
  if (!push.force) return Dangers{};
  const std::string to = push.to.value_or(push.branch);
  auto local = commit_of(ctx, "refs/heads/" + push.branch);
  if (!local) return fail(std::move(local.error()));
  auto remote = commit_of(ctx, "refs/remotes/" + push.remote + "/" + to);
  if (!remote) return fail(std::move(remote.error()));
  // The token holds both commits, remote first, with an empty line for either one that is missing,
  // so a change to either side makes a confirmation stale.
  dto::Danger d{dto::DangerKind::force_push, {}, std::nullopt,
                remote->value_or("") + "\n" + local->value_or("")};
  // Without a remote-tracking ref there is nothing to count against.
  if (!*remote) {
    d.message = "A force push replaces " + to + " on " + push.remote + " with " + push.branch +
                ". It has not been fetched, so what it would discard is not known here; if it "
                "exists there, the push is refused.";
    return Dangers{std::move(d)};
  }
  // The range is the remote tip minus whatever the local branch reaches. When the local branch is
  // missing, the remote's whole history is counted.
  std::vector<std::string> range = {**remote};
  if (*local) {
    range.push_back("--not");
    range.push_back(**local);
  }
  std::vector<std::string> count_args = {"rev-list", "--count"};
  count_args.insert(count_args.end(), range.begin(), range.end());
  // If the remote has 2 commits that the local branch lacks, the message says "discarding 2
  // commits".
  auto n = count(ctx, count_args);
  if (!n) return fail(std::move(n.error()));
  const std::string shown = push.remote + "/" + to;
  if (*n == 0) {
    d.message = "A force push replaces " + shown + " with " + push.branch +
                ". As of the last fetch it has no commits that " + push.branch +
                " lacks, so nothing is discarded; if it has changed since, the push is refused.";
    return Dangers{std::move(d)};
  }
  d.message = "A force push replaces " + shown + " with " + push.branch + ", discarding " +
              (*n == 1 ? std::string("1 commit") : std::to_string(*n) + " commits") +
              " there that " + push.branch + " does not have (as of the last fetch).";
  // Shows at most 10 of the discarded commits, each as an 8-character abbreviated hash and a
  // subject; only the count in the message covers the rest.
  std::vector<std::string> log_args = {"log", "--encoding=UTF-8", "--abbrev=8", "--format=%h %s",
                                       "-n", "10"};
  log_args.insert(log_args.end(), range.begin(), range.end());
  auto log = ctx.read(log_args);
  if (!log) return fail(std::move(log.error()));
  const std::string listed = log->text();
  if (!text::is_blank(listed)) d.detail = listed;
  return Dangers{std::move(d)};
}

// Only hard resets are assessed. The message has two parts: the uncommitted changes that would be
// lost, and which untracked files the target would overwrite and which it would keep. The detail
// lists paths, and the token fingerprints HEAD, the diff and the on-disk state of those paths.
Result<Dangers> hard_reset(const OpContext& ctx, const R::Reset& reset) {
  if (reset.mode != dto::ResetMode::hard) return Dangers{};
  const std::string target = reset.hash;
  // substr keeps the whole hash when it is shorter than 8 characters.
  const std::string short_target = target.substr(0, 8);
  auto status = ctx.runner.run_checked(ctx.cwd, git::status::status_args(), false);
  if (!status) return fail(std::move(status.error()));
  const auto summary = git::status::parse_status(status->out).summary;
  const std::uint64_t c = summary.changed;
  const std::uint64_t u = summary.untracked;

  std::string first;
  if (c == 0) {
    first = "A hard reset to " + short_target +
            " moves HEAD there; there are no uncommitted changes to lose.";
  } else if (c == 1) {
    first = "A hard reset to " + short_target + " discards the uncommitted changes to 1 file.";
  } else {
    first = "A hard reset to " + short_target + " discards the uncommitted changes to " +
            std::to_string(c) + " files.";
  }

  auto head = has_commit(ctx, "HEAD");
  if (!head) return fail(std::move(head.error()));
  // Files the target adds relative to HEAD. On an unborn HEAD, every file in the target's tree is
  // treated as added.
  auto added = *head ? ctx.read({"diff", "--name-only", "-z", "--no-renames", "--diff-filter=A",
                                 "HEAD", target, "--"})
                     : ctx.read({"ls-tree", "-r", "--name-only", "-z", target});
  if (!added) return fail(std::move(added.error()));
  std::vector<std::string> present;
  // A non-zero exit, such as an unknown target, leaves the list empty instead of failing the
  // assessment.
  if (added->code == 0) {
    for (auto& name : split_nul(added->out)) {
      // Only names that exist on disk as a file or a link can be overwritten.
      if (is_present_file(ctx.cwd, name)) present.push_back(std::move(name));
    }
  }
  std::set<std::string> tracked;
  // Checks at most 100 paths per ls-files call. --literal-pathspecs makes a name with glob
  // characters match only itself. Paths that ls-files reports are tracked, so they are not
  // untracked files being overwritten.
  for (std::size_t at = 0; at < present.size(); at += 100) {
    std::vector<std::string> args = {"--literal-pathspecs", "ls-files", "-z", "--"};
    const std::size_t end = std::min(present.size(), at + 100);
    args.insert(args.end(), present.begin() + static_cast<std::ptrdiff_t>(at),
                present.begin() + static_cast<std::ptrdiff_t>(end));
    auto listed = ctx.read(args);
    if (!listed) return fail(std::move(listed.error()));
    for (auto& name : split_nul(listed->out)) tracked.insert(std::move(name));
  }
  std::vector<std::string> overwritten;
  for (const auto& name : present) {
    if (!tracked.contains(name)) overwritten.push_back(name);
  }
  // Sorting makes the detail list and the joined token independent of the order git printed the
  // names in.
  std::sort(overwritten.begin(), overwritten.end());
  const std::uint64_t k = overwritten.size();

  std::string second;
  if (k == 1) {
    second = "1 untracked file will be overwritten by " + short_target +
             "'s version, which tracks it: " + overwritten.front() + ". ";
  } else if (k > 1) {
    second = std::to_string(k) + " untracked files will be overwritten by " + short_target +
             "'s versions, which tracks them (listed below). ";
  }
  // Untracked files that are not overwritten, clamped at 0 when k exceeds u: u = 5 and k = 2 give
  // "3 other untracked files are kept."
  const std::uint64_t o = k > u ? 0 : u - k;
  if (o == 0) {
    second += k > 0 ? "No other untracked file is touched."
                    : "Untracked files are kept: git leaves them alone.";
  } else if (o == 1) {
    second += k > 0 ? "1 other untracked file is kept."
                    : "1 untracked file is kept: git leaves untracked files alone.";
  } else {
    second += std::to_string(o) + (k > 0 ? " other untracked files are kept."
                                         : " untracked files are kept: git leaves untracked "
                                           "files alone.");
  }

  auto diff = ctx.read({"diff", "--name-only", "-z", "HEAD", "--"});
  if (!diff) return fail(std::move(diff.error()));
  // A non-zero exit, such as an unborn HEAD, leaves the changed list empty.
  const std::vector<std::string> changed =
      diff->code == 0 ? split_nul(diff->out) : std::vector<std::string>{};

  std::vector<std::string> lines;
  // Each list shows at most 20 names and then an "and N more" line: 23 changed paths give 20 names
  // and "and 3 more".
  for (std::size_t i = 0; i < changed.size() && i < 20; ++i) lines.push_back(changed[i]);
  if (changed.size() > 20) lines.push_back("and " + std::to_string(changed.size() - 20) + " more");
  for (std::size_t i = 0; i < overwritten.size() && i < 20; ++i) {
    lines.push_back(overwritten[i] + " (untracked, overwritten)");
  }
  if (overwritten.size() > 20) {
    lines.push_back("and " + std::to_string(overwritten.size() - 20) +
                    " more untracked, overwritten");
  }

  auto state = head_state(ctx);
  if (!state) return fail(std::move(state.error()));
  // Stat'ing these paths catches edits made after the assessment that leave the path lists
  // themselves unchanged.
  std::vector<std::string> fingerprinted = changed;
  fingerprinted.insert(fingerprinted.end(), overwritten.begin(), overwritten.end());
  // The token has five lines: branch, HEAD commit, a hash of the raw diff output, a hash of the
  // NUL-joined overwritten list, and the stat fingerprint.
  const std::string token = *state + "\n" + hex16(fnv1a(diff->out)) + "\n" +
                            hex16(fnv1a(join(overwritten, std::string_view("\0", 1)))) + "\n" +
                            hex16(stat_fingerprint_map(ctx.cwd, fingerprinted));
  dto::Danger d{dto::DangerKind::hard_reset, first + " " + second,
                lines.empty() ? std::nullopt : std::optional<std::string>(join(lines, "\n")),
                token};
  return Dangers{std::move(d)};
}

// Warns that deletion affects the remote. It also counts the commits of the last-fetched remote
// tip that no local branch reaches, since those exist here only through that ref.
Result<Dangers> delete_remote_branch(const OpContext& ctx, const R::DeleteRemoteBranch& del) {
  const std::string ref = "refs/remotes/" + del.remote + "/" + del.branch;
  const std::string base = "Deleting branch “" + del.branch + "” on " + del.remote +
                           " removes it there, for everyone who uses " + del.remote + ".";
  auto tip = commit_of(ctx, ref);
  if (!tip) return fail(std::move(tip.error()));
  std::string message;
  if (!*tip) {
    message = base +
              " It has not been fetched, so its commits are not known here; if it is there, git "
              "refuses to delete it until it is fetched.";
  } else {
    // `--not --branches` excludes every commit reachable from any local branch.
    auto n = count(ctx, {"rev-list", "--count", **tip, "--not", "--branches"});
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) {
      message = base + " Its commits are all on local branches here.";
    } else if (*n == 1) {
      message = base + " 1 of its commits is on no local branch here, and is lost here too.";
    } else {
      message = base + " " + std::to_string(*n) +
                " of its commits are on no local branch here, and are lost here too.";
    }
  }
  // When the remote's HEAD ref is set here, it names the remote's default branch; its trimmed
  // target is compared with the full ref.
  auto head = ctx.read({"symbolic-ref", "-q", "refs/remotes/" + del.remote + "/HEAD"});
  if (!head) return fail(std::move(head.error()));
  if (head->code == 0 && text::trim(head->text()) == ref) {
    message += " It is " + del.remote +
               "'s default branch: clones, and the remote's own pages, expect it to be there.";
  }
  // The token is the fetched tip, or none when the branch has not been fetched.
  return Dangers{dto::Danger{dto::DangerKind::delete_remote_branch, std::move(message),
                             std::nullopt, *tip}};
}

// A stash that cannot be found gives no danger. The token is the entry's hash, so a confirmation
// does not carry over to a different entry under the same selector.
Result<Dangers> drop_stash(const OpContext& ctx, const R::StashDrop& drop) {
  auto found = stash::find_stash(ctx, drop.stash);
  if (!found) return fail(std::move(found.error()));
  if (!*found) return Dangers{};
  const auto& entry = **found;
  return Dangers{dto::Danger{dto::DangerKind::drop_stash,
                             "Dropping " + entry.selector + " (“" + entry.subject +
                                 "”) deletes it: its changes are lost unless they are somewhere "
                                 "else too.",
                             std::nullopt, entry.hash}};
}

// Gives no danger when no operation is in progress or its kind is not recognised.
Result<Dangers> abort(const OpContext& ctx) {
  auto files = progress::state_files(ctx);
  if (!files) return fail(std::move(files.error()));
  if (!*files) return Dangers{};
  const auto kind = (*files)->kind();
  if (!kind) return Dangers{};
  const std::string word(progress::kind_word(*kind));
  std::string message;
  if (*kind == git::progress::InProgressKind::rebase) {
    const auto name = (*files)->rebase_head_name();
    // Names the branch only when the rebase state records its head name.
    message = "Aborting the rebase puts " + (name ? "“" + *name + "”" : std::string("the branch")) +
              " back as it was before it: the commits it has made so far, and the changes made "
              "to resolve its conflicts, are lost.";
  } else {
    auto branch = branch_text(ctx);
    if (!branch) return fail(std::move(branch.error()));
    message = "Aborting the " + word + " puts " +
              (branch->empty() ? std::string("HEAD") : "“" + *branch + "”") +
              " back as it was before it: the changes made to resolve its conflicts are lost.";
  }
  auto state = head_state(ctx);
  if (!state) return fail(std::move(state.error()));
  // The token starts with the operation's word, followed by the two head_state lines.
  return Dangers{
      dto::Danger{dto::DangerKind::abort, std::move(message), std::nullopt, word + "\n" + *state}};
}

// Gives a danger only during a rebase. It covers the paths that differ from HEAD but are not
// unmerged, which are the ones skipping would discard.
Result<Dangers> skip(const OpContext& ctx) {
  auto files = progress::state_files(ctx);
  if (!files) return fail(std::move(files.error()));
  if (!*files || (*files)->kind() != git::progress::InProgressKind::rebase) return Dangers{};
  auto diff = ctx.read({"diff", "--name-only", "-z", "HEAD", "--"});
  if (!diff) return fail(std::move(diff.error()));
  // When the diff fails, such as on an unborn HEAD, no danger is reported.
  if (diff->code != 0) return Dangers{};
  auto unmerged = progress::unmerged_paths(ctx);
  if (!unmerged) return fail(std::move(unmerged.error()));
  std::vector<std::string> discarded;
  for (auto& name : split_nul(diff->out)) {
    // binary_search requires that unmerged_paths returns its paths sorted in ascending order.
    if (!std::binary_search(unmerged->begin(), unmerged->end(), name)) {
      discarded.push_back(std::move(name));
    }
  }
  if (discarded.empty()) return Dangers{};
  const std::size_t n = discarded.size();
  std::string message =
      "Skipping this commit puts every tracked file back as HEAD has it (git does that for a "
      "rebase): the uncommitted changes to " +
      (n == 1 ? std::string("1 file") : std::to_string(n) + " files") + " are discarded too.";
  std::vector<std::string> lines(discarded.begin(),
                                 discarded.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(n, 20)));
  if (n > 20) lines.push_back("and " + std::to_string(n - 20) + " more");
  auto state = head_state(ctx);
  if (!state) return fail(std::move(state.error()));
  // The token is the head state plus a hash of the NUL-joined discarded paths.
  return Dangers{dto::Danger{dto::DangerKind::skip_discards, std::move(message), join(lines, "\n"),
                             *state + "\n" + hex16(fnv1a(join(discarded, std::string_view("\0", 1))))}};
}

}  // namespace
}  // namespace vyn::ops::danger

namespace vyn::ops {

// Each request alternative maps to one assessor, and alternatives not listed risk nothing. A
// branch deletion's optional result becomes a list of zero or one danger.
Result<std::vector<dto::Danger>> danger_list(const OpContext& ctx, const dto::OpRequest& request) {
  using R = dto::OpRequest;
  const auto& body = request.body;
  if (const auto* b = std::get_if<R::Push>(&body)) return danger::force_push(ctx, *b);
  if (const auto* b = std::get_if<R::Reset>(&body)) return danger::hard_reset(ctx, *b);
  if (const auto* b = std::get_if<R::DeleteBranch>(&body)) {
    auto d = danger::branch_danger(ctx, b->branch);
    if (!d) return fail(std::move(d.error()));
    std::vector<dto::Danger> out;
    if (*d) out.push_back(std::move(**d));
    return out;
  }
  if (const auto* b = std::get_if<R::DeleteRemoteBranch>(&body)) {
    return danger::delete_remote_branch(ctx, *b);
  }
  if (const auto* b = std::get_if<R::StashDrop>(&body)) return danger::drop_stash(ctx, *b);
  if (std::holds_alternative<R::Abort>(body)) return danger::abort(ctx);
  if (std::holds_alternative<R::Skip>(body)) return danger::skip(ctx);
  if (const auto* b = std::get_if<R::WorktreeRemove>(&body)) {
    return worktree::removal_dangers(ctx, *b);
  }
  if (std::holds_alternative<R::WorktreePrune>(body)) return worktree::prune_dangers(ctx);
  return std::vector<dto::Danger>{};
}

// Extra confirmations are ignored, and one confirmation can satisfy several dangers. An empty
// danger list is always confirmed.
bool all_confirmed(const std::vector<dto::Danger>& dangers,
                   const std::vector<dto::Confirmed>& confirmations) {
  return std::all_of(dangers.begin(), dangers.end(), [&](const dto::Danger& d) {
    return std::any_of(confirmations.begin(), confirmations.end(), [&](const dto::Confirmed& c) {
      return c.kind == d.kind && c.token == d.token;
    });
  });
}

}  // namespace vyn::ops

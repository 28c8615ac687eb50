/*
 * Lists refs with one for-each-ref run whose format gives eight NUL-separated fields per line, and
 * parse_fields turns each line into a record. A tag whose single dereference is still a tag is
 * marked to be peeled, with the inner tag's id held in `commit` for now. read_refs gathers those
 * ids in listing order and peels them through batched rev-parse runs. It then swaps in the
 * commits, dropping refs that lead to no commit. join_head asks symbolic-ref and rev-parse about
 * HEAD on two threads at once, and remotes lists the remotes' names.
 */
#include "core/git/refs.h"

#include <algorithm>
#include <array>
#include <thread>

#include "core/git/runner.h"
#include "core/git/object_id.h"
#include "core/text.h"
#include "core/utf8.h"

namespace vyn::git::refs {
namespace fs = std::filesystem;

namespace {

using text::is_space;
using text::trim;

// Each prefix ends with a slash, so "refs/headsX" is not taken for a branch; parse_fields,
// short_name and join_head strip them.
constexpr std::string_view kHeads = "refs/heads/";
constexpr std::string_view kRemotes = "refs/remotes/";
constexpr std::string_view kTags = "refs/tags/";

// An unsigned 32-bit decimal with an optional "+"; 0 when unreadable.
std::uint32_t parse_count(std::string_view text) { return text::parse_u32(text).value_or(0); }

// The first two white-space-separated words of `piece`.
std::pair<std::string_view, std::string_view> two_words(std::string_view piece) {
  // Fewer than two words give a pair of empty views, so parse_track matches no word: "ahead 2"
  // gives ("ahead", "2"), and "gone" gives ("", "").
  std::array<std::string_view, 2> words;
  std::size_t found = 0;
  while (found < 2) {
    while (!piece.empty() && is_space(piece.front())) piece.remove_prefix(1);
    if (piece.empty()) break;
    std::size_t n = 0;
    while (n < piece.size() && !is_space(piece[n])) ++n;
    words[found++] = piece.substr(0, n);
    piece.remove_prefix(n);
  }
  if (found < 2) return {};
  return {words[0], words[1]};
}

}  // namespace

// The fields, in the order parse_fields unpacks them, are: refname, type, id, dereferenced type,
// dereferenced id, upstream, tracking text and symref; %00 makes git write a NUL byte, so names
// holding spaces stay whole.
std::vector<std::string> refs_args() {
  return {"for-each-ref",
          "--format=%(refname)%00%(objecttype)%00%(objectname)%00%(*objecttype)%00%(*objectname)"
          "%00%(upstream)%00%(upstream:track)%00%(symref)",
          "refs/heads", "refs/remotes", "refs/tags"};
}

// Tags and other refs are returned whole: "refs/remotes/origin/main" gives "origin/main", while
// "refs/tags/v1" stays as it is.
std::string_view short_name(std::string_view ref) {
  if (ref.starts_with(kHeads)) return ref.substr(kHeads.size());
  if (ref.starts_with(kRemotes)) return ref.substr(kRemotes.size());
  return ref;
}

std::optional<std::string> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// "[ahead 2, behind 1]" loses its brackets, then splits at the comma into "ahead 2" (ahead 2) and
// " behind 1" (behind 1); "[gone]" matches no word and gives (0, 0), unknown words are ignored,
// and a repeated word keeps its last count.
std::pair<std::uint32_t, std::uint32_t> parse_track(std::string_view text) {
  text = trim(text);
  while (text.starts_with('[')) text.remove_prefix(1);
  while (text.ends_with(']')) text.remove_suffix(1);
  std::uint32_t ahead = 0, behind = 0;
  // The last piece, the one with no comma after it, is read before the loop breaks.
  while (true) {
    const std::size_t comma = text.find(',');
    const auto [word, count] = two_words(text.substr(0, comma));
    if (word == "ahead") ahead = parse_count(count);
    if (word == "behind") behind = parse_count(count);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return {ahead, behind};
}

namespace {

// A listed ref whose `commit` may still be a tag: a tag of a tag names, after git's one
// dereference, the inner tag, and the commit it finally leads to is asked of git afterwards.
struct ParsedRef {
  RefRecord record;
  bool peel = false;
};

// Exactly seven NULs are needed; everything after the seventh becomes symref, and invalid UTF-8 is
// replaced in every field.
std::optional<ParsedRef> parse_fields(std::string_view line) {
  std::array<std::string, 8> fields;
  std::size_t count = 0;
  while (count < 7) {
    const std::size_t nul = line.find('\0');
    if (nul == std::string_view::npos) break;
    fields[count++] = utf8::lossy(line.substr(0, nul));
    line.remove_prefix(nul + 1);
  }
  if (count != 7) return std::nullopt;
  fields[7] = utf8::lossy(line);
  const auto& [ref, type, id, peeled_type, peeled_id, upstream, track, symref] = fields;

  ParsedRef parsed;
  RefRecord& record = parsed.record;
  const std::string_view name(ref);
  // The size check refuses a bare prefix, which would give an empty name.
  if (name.starts_with(kHeads) && name.size() > kHeads.size()) {
    record.kind = RefKind::branch;
    record.name = name.substr(kHeads.size());
  } else if (name.starts_with(kRemotes) && name.size() > kRemotes.size()) {
    // A remote's HEAD (symbolic, or merely named so) is not a branch of its own.
    const std::string_view rest = name.substr(kRemotes.size());
    // Any symbolic ref, and any remote ref whose name ends in "/HEAD", is left out.
    if (!symref.empty() || (rest.size() > 4 && rest.ends_with("/HEAD"))) return std::nullopt;
    record.kind = RefKind::remote_branch;
    record.name = rest;
  } else if (name.starts_with(kTags) && name.size() > kTags.size()) {
    record.kind = RefKind::tag;
    record.name = name.substr(kTags.size());
  } else {
    return std::nullopt;
  }

  // For an annotated tag git's dereferenced object decides, otherwise the ref's own. A lightweight
  // tag on a commit has an empty peeled_id and type "commit", so `commit` is its own id. A tag of
  // a tree is dropped, as is any id that is not an object id.
  const bool peeled = !peeled_id.empty();
  const std::string& target_type = peeled ? peeled_type : type;
  const std::string& target_id = peeled ? peeled_id : id;
  parsed.peel = peeled && target_type == "tag";
  if ((target_type != "commit" && !parsed.peel) || !is_object_id(target_id)) return std::nullopt;
  record.commit = target_id;
  // An empty upstream field gives an absent upstream.
  record.upstream = non_empty(short_name(upstream));
  std::tie(record.ahead, record.behind) = parse_track(track);
  return parsed;
}

// Tag ids per run when peeling: keeps the command line far below the system's limit.
constexpr std::size_t kPeelBatch = 256;

// The commit each tag id finally leads to, in order; none for one that leads to no commit
// (a tag of a tag of a tree). One run per batch; when a batch fails (one of its tags leads to
// no commit), its ids are asked one by one.
Result<std::vector<std::optional<std::string>>> peel_to_commits(
    const GitRunner& runner, const fs::path& cwd, const std::vector<std::string>& ids,
    std::stop_token cancel) {
  // Each batch appends exactly `to - from` entries, whether they come from the batch or one by
  // one, so the answers line up with `ids`.
  std::vector<std::optional<std::string>> commits;
  commits.reserve(ids.size());
  // 600 ids give the batches [0,256), [256,512) and [512,600).
  for (std::size_t from = 0; from < ids.size(); from += kPeelBatch) {
    const std::size_t to = std::min(ids.size(), from + kPeelBatch);
    std::vector<std::string> args = {"rev-parse"};
    for (std::size_t i = from; i < to; ++i) args.push_back(ids[i] + "^{commit}");
    // Uses run, so a non-zero exit is not an error here; only a run that fails, is cancelled or is
    // stopped ends the whole call.
    auto batch = runner.run(cwd, args, false, cancel);
    if (!batch) return fail(std::move(batch.error()));
    std::vector<std::string_view> lines;
    // Output of a failed batch is never read; `lines` stays empty and the shape check below fails,
    // since each batch asks at least one id.
    if (batch->code == 0) lines = text::lines(batch->out);
    // Anything but one id per asked tag is not trusted, whatever the exit status.
    const bool shaped = lines.size() == to - from &&
                        std::all_of(lines.begin(), lines.end(),
                                    [](std::string_view line) { return is_object_id(line); });
    if (shaped) {
      for (const auto line : lines) commits.emplace_back(std::string(line));
      continue;
    }
    // With -q --verify, a tag that leads to no commit makes git exit non-zero without a message,
    // which gives none for that id.
    for (std::size_t i = from; i < to; ++i) {
      auto one = runner.run(cwd, {"rev-parse", "-q", "--verify", ids[i] + "^{commit}"}, false,
                            cancel);
      if (!one) return fail(std::move(one.error()));
      const std::string_view id = trim(one->out);
      commits.push_back(one->code == 0 && is_object_id(id) ? std::optional<std::string>(id)
                                                         : std::nullopt);
    }
  }
  return commits;
}

}  // namespace

// Cannot run git, so a ref that would need peeling is refused rather than given the inner tag's
// id.
std::optional<RefRecord> parse_ref_line(std::string_view line) {
  auto parsed = parse_fields(line);
  if (!parsed || parsed->peel) return std::nullopt;
  return std::move(parsed->record);
}

Result<std::vector<RefRecord>> read_refs(const GitRunner& runner, const fs::path& cwd,
                                         std::stop_token cancel) {
  // run_checked: a non-zero exit of for-each-ref fails the whole read.
  auto output = runner.run_checked(cwd, refs_args(), false, cancel);
  if (!output) return fail(std::move(output.error()));
  std::vector<ParsedRef> parsed;
  for (const std::string_view line : text::lines(output->out)) {
    if (auto ref = parse_fields(line)) parsed.push_back(std::move(*ref));
  }

  std::vector<std::string> inner_tags;
  for (const auto& ref : parsed) {
    if (ref.peel) inner_tags.push_back(ref.record.commit);
  }
  std::vector<std::optional<std::string>> peeled;
  if (!inner_tags.empty()) {
    auto commits = peel_to_commits(runner, cwd, inner_tags, cancel);
    if (!commits) return fail(std::move(commits.error()));
    peeled = std::move(*commits);
  }

  std::vector<RefRecord> records;
  records.reserve(parsed.size());
  std::size_t next_peeled = 0;
  // next_peeled advances once per ref to be peeled, in the order inner_tags was filled, so it
  // stays aligned with `peeled`.
  for (auto& ref : parsed) {
    if (ref.peel) {
      auto& commit = peeled[next_peeled++];
      if (!commit) continue;
      ref.record.commit = std::move(*commit);
    }
    records.push_back(std::move(ref.record));
  }
  return records;
}

Result<HeadInfo> join_head(const GitRunner& runner, const fs::path& cwd,
                           std::stop_token cancel) {
  const std::vector<std::string> symbolic_args = {"symbolic-ref", "-q", "HEAD"};
  const std::vector<std::string> commit_args = {"rev-parse", "-q", "--verify", "HEAD^{commit}"};
  // Both results are overwritten by the runs below before they are read.
  Result<GitOutput> commit = fail(cancelled_error());
  Result<GitOutput> symbolic = fail(cancelled_error());
  {
    std::jthread other([&] { commit = runner.run(cwd, commit_args, false, cancel); });
    symbolic = runner.run(cwd, symbolic_args, false, cancel);
  }
  // When both runs failed, the symbolic-ref error is the one reported.
  if (!symbolic) return fail(std::move(symbolic.error()));
  if (!commit) return fail(std::move(commit.error()));

  HeadInfo head;
  // With -q, exit 1 means HEAD is not symbolic (detached), so the branch stays absent; any other
  // non-zero code is a failure. "refs/heads/main" gives "main".
  if (symbolic->code == 0) {
    std::string text = symbolic->text();
    std::string_view branch = trim(text);
    if (branch.starts_with(kHeads)) {
      branch.remove_prefix(kHeads.size());
    } else if (branch.starts_with(kRemotes)) {
      branch.remove_prefix(kRemotes.size());
    }
    head.branch = non_empty(branch);
  } else if (symbolic->code != 1) {
    return fail(git_failed(symbolic_args, symbolic->code, symbolic->err));
  }
  // Exit 1 from rev-parse -q --verify means HEAD leads to no commit yet, so the hash stays absent.
  if (commit->code == 0) {
    std::string text = commit->text();
    head.hash = non_empty(trim(text));
  } else if (commit->code != 1) {
    return fail(git_failed(commit_args, commit->code, commit->err));
  }
  return head;
}

Result<HeadInfo> head(const GitRunner& runner, const fs::path& cwd, std::stop_token cancel) {
  return join_head(runner, cwd, cancel);
}

Result<std::vector<std::string>> remotes(const GitRunner& runner, const fs::path& cwd,
                                         std::stop_token cancel) {
  auto output = runner.run_checked(cwd, {"remote"}, false, cancel);
  if (!output) return fail(std::move(output.error()));
  const std::string text = output->text();
  std::vector<std::string> names;
  // Lines are trimmed and blank ones skipped.
  for (std::string_view line : text::lines(text)) {
    const std::string_view name = trim(line);
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

}  // namespace vyn::git::refs

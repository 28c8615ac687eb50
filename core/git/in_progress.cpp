/*
 * Works out which merge, rebase, cherry-pick or revert git has stopped in, and builds the banner
 * record for it. StateFiles::read first asks git's rev-parse where the eight state files live.
 * kind() then checks which of them exist, and the other StateFiles readers take the step, the
 * commits and the branch name from those files. read_in_progress puts these together with a
 * subject from MERGE_MSG or git's log, a name for the incoming commit, and marker states for the
 * shown conflicted files, which judge_shown gets from the blocking pool. Every state file is read
 * through read_whole, and serialize turns the records into JSON.
 */
#include "core/git/in_progress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <memory>

#include "core/git/conflict_judge.h"
#include "core/git/rev_parse.h"
#include "core/git/runner.h"
#include "core/json_util.h"
#include "core/rt/blocking_pool.h"
#include "core/rt/notify.h"
#include "core/text.h"
#include "core/utf8.h"

namespace vyn::git::progress {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

using text::is_space;
using text::trim;
using text::is_hex_digit;

// The names asked of rev-parse, in the order of StateFiles' fields.
constexpr std::array<std::string_view, 8> kStateNames = {
    "MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", "rebase-merge",
    "rebase-apply", "MERGE_MSG", "sequencer", "REBASE_HEAD",
};

// Both sides of a conflict changed the same text: the only conflicts that leave marker lines.
bool both_sides(const status::Unmerged& entry) {
  // "UU" is both modified and "AA" is both added; every other unmerged pair stays undecided
  // without being judged.
  return (entry.x == 'U' && entry.y == 'U') || (entry.x == 'A' && entry.y == 'A');
}

// Any stat failure, including a broken symbolic link, counts as absent.
bool path_exists(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_folder(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives none when open fails, when the path is not a regular file, or on a read error other than
// EINTR, which is retried. An empty file gives an empty string, not none.
std::optional<std::string> read_whole(const fs::path& path) {
  // Close-on-exec: a git started meanwhile on another thread must not inherit the file. Not
  // blocking, and only a regular file is read: a named pipe would hold the reader forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string content;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buffer[65536];
  while (ok) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      content.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
    }
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return content;
}

// Clamps rather than wraps: for example, a value of 5,000,000,000 becomes 4294967295.
void saturating_assign(std::uint32_t& target, std::size_t value) {
  target = value > std::numeric_limits<std::uint32_t>::max()
               ? std::numeric_limits<std::uint32_t>::max()
               : static_cast<std::uint32_t>(value);
}

// The name git's log knows the stopped or incoming commit of `kind` by.
std::string head_name(InProgressKind kind) {
  // The fallback after the switch is reached only for a value outside the enumerators.
  switch (kind) {
    case InProgressKind::merge: return "MERGE_HEAD";
    case InProgressKind::rebase: return "REBASE_HEAD";
    case InProgressKind::cherry_pick: return "CHERRY_PICK_HEAD";
    case InProgressKind::revert: return "REVERT_HEAD";
  }
  return "MERGE_HEAD";
}

// The folder whose files describe the rebase: rebase-merge when it is one, else rebase-apply.
const fs::path& rebase_folder(const StateFiles& files) {
  // When neither is a folder this is rebase-apply, and the reads under it then find nothing.
  return is_folder(files.rebase_merge) ? files.rebase_merge : files.rebase_apply;
}

// substr clamps the count, so an id shorter than 8 characters is returned whole.
std::string short_id(const std::string& oid) { return oid.substr(0, 8); }

// A short name for the incoming commit of a merge or rebase: the remembered name when it is for
// this commit, else a branch, remote-tracking branch or tag pointing at it, else its short id.
Result<std::string> incoming_name(const GitRunner& runner, const fs::path& cwd,
                                  const std::string& oid,
                                  const std::optional<IncomingName>& remembered,
                                  std::stop_token cancel) {
  // The remembered name is used only when its hash is this very commit.
  if (remembered && remembered->hash == oid) return remembered->name;
  // Only a failure to run git is an error. A non-zero exit gives empty text, so the lookup falls
  // through to the short id.
  auto output = runner.run(cwd,
                           {"for-each-ref", "--points-at=" + oid, "--format=%(refname)",
                            "refs/heads", "refs/remotes", "refs/tags"},
                           false, cancel);
  if (!output) return fail(std::move(output.error()));
  const std::string text = output->code == 0 ? output->text() : std::string();
  const auto lines = text::lines(text);
  // Returns the first line under `prefix`, with the prefix stripped. The remote HEAD symbolic ref
  // is skipped, so the lines "refs/remotes/origin/HEAD" and "refs/remotes/origin/main" give
  // "origin/main".
  auto first_under = [&](std::string_view prefix, bool skip_remote_head) -> std::optional<std::string> {
    for (std::string_view line : lines) {
      if (!line.starts_with(prefix)) continue;
      std::string_view rest = line.substr(prefix.size());
      if (skip_remote_head && rest.ends_with("/HEAD")) continue;
      return std::string(rest);
    }
    return std::nullopt;
  };
  // Preference order is local branch, then remote-tracking branch, then tag, then the 8-character
  // id.
  if (auto name = first_under("refs/heads/", false)) return *name;
  if (auto name = first_under("refs/remotes/", true)) return *name;
  if (auto name = first_under("refs/tags/", false)) return *name;
  return short_id(oid);
}

Result<std::optional<std::string>> read_subject(const GitRunner& runner, const fs::path& cwd,
                                                const StateFiles& files, InProgressKind kind,
                                                std::stop_token cancel) {
  const bool picking = kind == InProgressKind::cherry_pick || kind == InProgressKind::revert;
  // Between the commits of a multi-commit pick only the sequencer is left; no commit applies.
  if (picking && !path_exists(files.cherry_pick_head) && !path_exists(files.revert_head)) {
    return std::nullopt;
  }
  // A subject found in MERGE_MSG wins, and git's log is asked only when there is none.
  if (auto subject = files.merge_msg_subject()) return subject;
  // The trailing "--" makes git take the head name as a revision and never as a path. A non-zero
  // exit, such as an unknown name, gives no subject.
  auto output = runner.run(
      cwd, {"log", "-1", "--no-walk", "--encoding=UTF-8", "--format=%s", head_name(kind), "--"},
      false, cancel);
  if (!output) return fail(std::move(output.error()));
  if (output->code != 0) return std::nullopt;
  const std::string text = output->text();
  const std::string_view subject = trim(text);
  if (subject.empty()) return std::nullopt;
  return std::string(subject);
}

}  // namespace

Result<std::vector<ConflictState>> judge_shown(const GitRunner& runner, const fs::path& cwd,
                                               const std::vector<status::Unmerged>& shown,
                                               std::stop_token cancel) {
  // The result always has one state per shown entry, undecided until judged.
  std::vector<ConflictState> states(shown.size(), ConflictState::undecided);
  std::vector<std::size_t> candidates;
  std::vector<std::string> paths;
  // candidates holds indexes into shown, and paths is parallel to it, so the attribute answer at c
  // belongs to shown[candidates[c]].
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (!both_sides(shown[i])) continue;
    candidates.push_back(i);
    paths.push_back(shown[i].path);
  }
  if (candidates.empty()) return states;

  auto attrs = read_conflict_attrs(runner, cwd, paths, cancel);
  if (!attrs) return fail(std::move(attrs.error()));

  std::vector<JudgeItem> items;
  std::vector<std::size_t> judged_at;
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const auto& attr = (*attrs)[c];
    // An entry with no attribute answer, or whose attributes forbid a text merge, stays undecided.
    if (!attr || !attr->text_merge) continue;
    items.push_back(JudgeItem{paths[c], attr->marker_size});
    // judged_at maps the k-th judged item back to its index in shown.
    judged_at.push_back(candidates[c]);
  }
  if (items.empty()) return states;

  std::vector<ConflictState> results;
  try {
    // The job owns everything it uses, so a cancelled read can leave without it: the job then
    // stops at its next file. `done` is signalled however the job ends.
    auto done = std::make_shared<rt::Notify>();
    auto job = rt::BlockingPool::shared().submit(
        [root = cwd, items = std::move(items), done, cancel] {
          // The destructor signals `done` even when judge_files throws, so the wait below cannot
          // hang on a failed job.
          struct Signal {
            rt::Notify& done;
            ~Signal() { done.notify(); }
          } signal{*done};
          return judge_files(root, items, kJudgeBudgetBytes, judged(), cancel);
        });
    // A false return means `cancel` was stopped. The job keeps running with its own copies and
    // stops itself through the same token.
    if (!done->wait(cancel)) return fail(cancelled_error());
    // get() rethrows an exception from the job, which the catch below turns into all-undecided.
    results = job.get();
  } catch (...) {
    // A failed job leaves every file undecided.
    return states;
  }
  // Both bounds are checked, so a short result list leaves the remaining entries undecided.
  for (std::size_t k = 0; k < judged_at.size() && k < results.size(); ++k) {
    states[judged_at[k]] = results[k];
  }
  return states;
}

std::string_view kind_name(InProgressKind kind) {
  switch (kind) {
    case InProgressKind::merge: return "merge";
    case InProgressKind::rebase: return "rebase";
    case InProgressKind::cherry_pick: return "cherry-pick";
    case InProgressKind::revert: return "revert";
  }
  return "merge";
}

std::string_view state_name(ConflictState state) {
  switch (state) {
    case ConflictState::markers: return "markers";
    case ConflictState::undecided: return "undecided";
    case ConflictState::resolved: return "resolved";
  }
  return "undecided";
}

Result<std::optional<StateFiles>> StateFiles::read(const GitRunner& runner, const fs::path& cwd,
                                                   std::stop_token cancel) {
  std::vector<std::vector<std::string>> options;
  // One "--git-path NAME" option pair per state name, in kStateNames order, which is also the
  // field order of StateFiles.
  for (std::string_view name : kStateNames) options.push_back({"--git-path", std::string(name)});
  // Each location is read whole: a line feed in a folder's name must not shift the others, and
  // a name that is not UTF-8 must reach the file system as git's bytes.
  auto answer = rev_parse::ask(runner, cwd, options, cancel);
  if (!answer) return fail(std::move(answer.error()));
  // A non-zero exit or an answer without values means none, not an error.
  if (answer->output.code != 0 || !answer->values) return std::nullopt;
  const auto& lines = *answer->values;

  std::array<fs::path, 8> at;
  // A relative answer is joined to cwd. An absolute one replaces cwd under std::filesystem's
  // operator/.
  for (std::size_t i = 0; i < lines.size(); ++i) at[i] = cwd / fs::path(lines[i]);
  return StateFiles{at[0], at[1], at[2], at[3], at[4], at[5], at[6], at[7]};
}

std::optional<InProgressKind> StateFiles::kind() const {
  // git's am command also uses rebase-apply; it marks its own use with "applying".
  const bool applying = path_exists(rebase_apply / "applying");
  if (is_folder(rebase_merge)) return InProgressKind::rebase;
  if (is_folder(rebase_apply) && !applying) return InProgressKind::rebase;
  if (path_exists(merge_head)) return InProgressKind::merge;
  if (path_exists(cherry_pick_head)) return InProgressKind::cherry_pick;
  if (path_exists(revert_head)) return InProgressKind::revert;

  // Only the first line that is neither blank nor a "#" comment decides. A "p" or "pick" word
  // means cherry-pick, "revert" means revert, and any other word means none.
  const auto todo = read_whole(sequencer / "todo");
  if (!todo) return std::nullopt;
  const std::string text = utf8::lossy(*todo);
  for (std::string_view raw : text::lines(text)) {
    const std::string_view line = trim(raw);
    if (line.empty() || line.starts_with('#')) continue;
    // When there is no space, find returns npos and the whole line is the word.
    const std::string_view word = line.substr(0, line.find(' '));
    if (word == "p" || word == "pick") return InProgressKind::cherry_pick;
    if (word == "revert") return InProgressKind::revert;
    return std::nullopt;
  }
  return std::nullopt;
}

RebaseStep StateFiles::rebase_step() const {
  if (is_folder(rebase_merge)) {
    // A merge-backend rebase keeps its step and total in msgnum and end, and an apply-backend
    // rebase keeps them in next and last.
    return {read_number(rebase_merge, "msgnum"), read_number(rebase_merge, "end")};
  }
  return {read_number(rebase_apply, "next"), read_number(rebase_apply, "last")};
}

std::optional<std::string> StateFiles::stopped_commit(InProgressKind kind) const {
  switch (kind) {
    case InProgressKind::cherry_pick: return first_line(cherry_pick_head);
    case InProgressKind::revert: return first_line(revert_head);
    case InProgressKind::rebase:
      // An "amend" file means the rebase stopped after making its commit (an edit or a fixup
      // that is being reworded), not on a commit that failed to apply.
      if (path_exists(rebase_merge / "amend")) return std::nullopt;
      return first_line(rebase_head);
    case InProgressKind::merge: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> StateFiles::incoming_commit(InProgressKind kind) const {
  switch (kind) {
    case InProgressKind::merge: return first_line(merge_head);
    // The incoming side of a rebase is the commit it is replaying onto.
    case InProgressKind::rebase: return first_line(rebase_folder(*this) / "onto");
    case InProgressKind::cherry_pick: return first_line(cherry_pick_head);
    case InProgressKind::revert: return first_line(revert_head);
  }
  return std::nullopt;
}

std::optional<std::string> StateFiles::rebase_head_name() const {
  const auto content = read_whole(rebase_folder(*this) / "head-name");
  if (!content) return std::nullopt;
  const std::string text = utf8::lossy(*content);
  const std::string_view name = trim(text);
  constexpr std::string_view kHeads = "refs/heads/";
  // Only a local branch is named: "refs/heads/topic" gives "topic", while a detached head or any
  // other ref gives none.
  if (!name.starts_with(kHeads)) return std::nullopt;
  return std::string(name.substr(kHeads.size()));
}

std::optional<std::string> StateFiles::merge_msg_subject() const {
  const auto content = read_whole(merge_msg);
  if (!content) return std::nullopt;
  const std::string text = utf8::lossy(*content);
  for (std::string_view raw : text::lines(text)) {
    const std::string_view line = trim(raw);
    // The first line that is neither blank nor a "#" comment is the subject.
    if (line.empty() || line.starts_with('#')) continue;
    return std::string(line);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> read_number(const fs::path& folder, std::string_view name) {
  const auto content = read_whole(folder / name);
  // Bytes that are not valid UTF-8 give none, rather than a lossy conversion that might still
  // parse.
  if (!content || !utf8::is_valid(*content)) return std::nullopt;
  return text::parse_u32(trim(*content));
}

std::optional<std::string> first_line(const fs::path& path) {
  const auto content = read_whole(path);
  if (!content) return std::nullopt;
  const std::string text = utf8::lossy(*content);
  const auto lines = text::lines(text);
  if (lines.empty()) return std::nullopt;
  const std::string_view line = trim(lines.front());
  // Only full ids are accepted, 40 digits for SHA-1 and 64 for SHA-256, so abbreviated or extra
  // text gives none.
  if (line.size() != 40 && line.size() != 64) return std::nullopt;
  if (!std::all_of(line.begin(), line.end(), is_hex_digit)) return std::nullopt;
  return std::string(line);
}

Result<std::optional<InProgressKind>> read_kind(const GitRunner& runner, const fs::path& cwd,
                                                std::stop_token cancel) {
  auto files = StateFiles::read(runner, cwd, cancel);
  if (!files) return fail(std::move(files.error()));
  // If git could not report the locations, nothing is taken to be in progress.
  if (!*files) return std::nullopt;
  return (*files)->kind();
}

Result<std::optional<InProgress>> read_in_progress(const GitRunner& runner, const fs::path& cwd,
                                                   const std::vector<status::Unmerged>& unmerged,
                                                   const std::optional<IncomingName>& incoming,
                                                   std::stop_token cancel) {
  auto read = StateFiles::read(runner, cwd, cancel);
  if (!read) return fail(std::move(read.error()));
  if (!*read) return std::nullopt;
  const StateFiles& files = **read;
  const auto kind = files.kind();
  // The state files exist but no operation is recognised, so there is no banner.
  if (!kind) return std::nullopt;

  InProgress result;
  result.kind = *kind;
  if (*kind == InProgressKind::rebase) {
    const RebaseStep step = files.rebase_step();
    result.step = step.step;
    result.total = step.total;
  }

  auto subject = read_subject(runner, cwd, files, *kind, cancel);
  if (!subject) return fail(std::move(subject.error()));
  result.subject = std::move(*subject);

  // file_count counts every conflicted entry, even those beyond the shown list.
  saturating_assign(result.file_count, unmerged.size());
  // Only the first kMaxConflictedPaths entries are judged and listed, which bounds both the
  // judging work and the size of the record.
  const std::vector<status::Unmerged> shown(
      unmerged.begin(),
      unmerged.begin() + static_cast<std::ptrdiff_t>(
                             std::min(unmerged.size(), status::kMaxConflictedPaths)));
  auto states = judge_shown(runner, cwd, shown, cancel);
  if (!states) return fail(std::move(states.error()));
  result.files.reserve(shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // Paths are converted lossily so the JSON strings are UTF-8.
    result.files.push_back(ConflictFile{utf8::lossy(shown[i].path), (*states)[i]});
  }

  if (const auto oid = files.incoming_commit(*kind)) {
    // A cherry-pick or revert is named only by its short id, without a ref lookup.
    if (*kind == InProgressKind::cherry_pick || *kind == InProgressKind::revert) {
      result.incoming = short_id(*oid);
    } else {
      auto name = incoming_name(runner, cwd, *oid, incoming, cancel);
      if (!name) return fail(std::move(name.error()));
      result.incoming = std::move(*name);
    }
  }

  if (*kind == InProgressKind::rebase) result.rebasing = files.rebase_head_name();
  result.commit = files.stopped_commit(*kind);

  // The empty check runs only when a commit stopped and no conflicts remain. `git diff --quiet
  // HEAD` exits 0 only when the working tree matches HEAD, and any other exit code leaves empty
  // false.
  if (result.commit && unmerged.empty()) {
    auto diff = runner.run(cwd, {"diff", "--quiet", "HEAD", "--"}, false, cancel);
    if (!diff) return fail(std::move(diff.error()));
    result.empty = diff->code == 0;
  }
  return result;
}

json serialize(InProgressKind kind) { return std::string(kind_name(kind)); }

json serialize(ConflictState state) { return std::string(state_name(state)); }

json serialize(const ConflictFile& file) {
  json object = json::object();
  object["path"] = file.path;
  object["state"] = serialize(file.state);
  return object;
}

json serialize(const InProgress& in_progress) {
  json files = json::array();
  for (const ConflictFile& file : in_progress.files) files.push_back(serialize(file));

  json object = json::object();
  // or_null writes null for an absent optional, so every key is always present. Keys are inserted
  // in the alphabetical order the header lists.
  object["commit"] = or_null(in_progress.commit);
  object["empty"] = in_progress.empty;
  object["fileCount"] = in_progress.file_count;
  object["files"] = std::move(files);
  object["incoming"] = or_null(in_progress.incoming);
  object["kind"] = serialize(in_progress.kind);
  object["rebasing"] = or_null(in_progress.rebasing);
  object["step"] = or_null(in_progress.step);
  object["subject"] = or_null(in_progress.subject);
  object["total"] = or_null(in_progress.total);
  return object;
}

}  // namespace vyn::git::progress

/*
 * Turns the output of `git worktree list --porcelain -z` into WorktreeEntry records and writes
 * records as JSON. parse_worktrees walks NUL-separated fields: a "worktree" field opens a record,
 * and an empty field or the next "worktree" closes it, while other keys fill in the open record.
 * read runs the list command through the runner's checked run and passes its standard output to
 * the parser. The serialize overloads build objects for an entry and its nested upstream and
 * pull-request parts.
 */
#include "core/git/worktrees.h"

#include <algorithm>

#include "core/git/runner.h"
#include "core/git/object_id.h"
#include "core/json_util.h"
#include "core/text.h"
#include "core/utf8.h"

namespace vyn::git::worktrees {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kHeads = "refs/heads/";

// A usable HEAD id: hexadecimal and not all zeros (git prints zeros for an unborn branch).
bool is_commit_id(std::string_view id) {
  return is_object_id(id) && id.find_first_not_of('0') != std::string_view::npos;
}

}  // namespace

std::vector<std::string> list_args() { return {"worktree", "list", "--porcelain", "-z"}; }

std::vector<WorktreeEntry> parse_worktrees(std::string_view out) {
  std::vector<WorktreeEntry> result;
  std::optional<WorktreeEntry> current;
  auto close_current = [&] {
    if (current) result.push_back(std::move(*current));
    current.reset();
  };

  while (!out.empty()) {
    const std::size_t nul = out.find('\0');
    const std::string_view raw = out.substr(0, nul);
    // With no NUL left, the last field runs to the end and the whole input is consumed, so the
    // loop ends.
    out.remove_prefix(nul == std::string_view::npos ? out.size() : nul + 1);
    // An empty field, as between two NULs in a row, ends the open record; a second one in a row
    // does nothing.
    if (raw.empty()) {
      close_current();
      continue;
    }
    const std::size_t space = raw.find(' ');
    const std::string_view key = raw.substr(0, space);
    const std::string_view raw_value =
        space == std::string_view::npos ? std::string_view() : raw.substr(space + 1);

    if (key == "worktree") {
      close_current();
      // A "worktree" field without a path closes the previous record but opens none, so the fields
      // after it are skipped by the check below until the next "worktree".
      if (raw_value.empty()) continue;
      current.emplace();
      // git's bytes: the path leads back to the folder even when its name is not UTF-8.
      current->path = raw_value;
      // The previous record was pushed just above, so only the first record opened gets is_main.
      current->is_main = result.empty();
      continue;
    }
    if (!current) continue;
    // Every value except the path is decoded lossily before it is stored.
    const std::string value = utf8::lossy(raw_value);
    if (key == "HEAD") {
      if (is_commit_id(value)) current->head = std::string(value);
    } else if (key == "branch") {
      std::string_view branch = value;
      if (branch.starts_with(kHeads)) branch.remove_prefix(kHeads.size());
      // "refs/heads/main" becomes "main"; a value that is only "refs/heads/" leaves no branch.
      current->branch = branch.empty() ? std::nullopt : std::optional<std::string>(branch);
    } else if (key == "detached") {
      // Clears any branch already read for this record.
      current->branch.reset();
    } else if (key == "locked") {
      current->locked = true;
      // A "locked" field without a reason still marks the entry locked and leaves lock_reason
      // absent.
      current->lock_reason =
          value.empty() ? std::nullopt : std::optional<std::string>(std::string(value));
    } else if (key == "prunable") {
      current->prunable = true;
    } else if (key == "bare") {
      current->bare = true;
    }
  }
  // The last record is kept even when the output ends without an empty field.
  close_current();
  return result;
}

Result<std::vector<WorktreeEntry>> read(const GitRunner& runner, const fs::path& cwd,
                                        std::stop_token cancel) {
  auto output = runner.run_checked(cwd, list_args(), false, cancel);
  if (!output) return fail(std::move(output.error()));
  return parse_worktrees(output->out);
}

json serialize(const Upstream& upstream) {
  return json{{"ahead", upstream.ahead}, {"behind", upstream.behind}, {"name", upstream.name}};
}

json serialize(const PullRequestInfo& pr) {
  return json{{"base", pr.base},
              {"head", pr.head},
              {"number", pr.number},
              {"state", pr.state == PrState::open ? "open" : "draft"},
              {"title", pr.title},
              {"url", pr.url}};
}

json serialize(const WorktreeEntry& entry) {
  json value = json::object();
  // The path stays as raw bytes in the record and is decoded lossily only here; `bare` is not
  // written.
  value["path"] = utf8::lossy(entry.path);
  value["head"] = or_null(entry.head);
  value["branch"] = or_null(entry.branch);
  value["isMain"] = entry.is_main;
  value["locked"] = entry.locked;
  value["prunable"] = entry.prunable;
  value["active"] = entry.active;
  value["status"] = entry.status ? status::serialize(*entry.status) : json(nullptr);
  value["upstream"] = entry.upstream ? serialize(*entry.upstream) : json(nullptr);
  value["unpushed"] = or_null(entry.unpushed);
  value["inProgress"] = entry.in_progress ? progress::serialize(*entry.in_progress) : json(nullptr);
  value["lockReason"] = or_null(entry.lock_reason);
  value["pr"] = entry.pr ? serialize(*entry.pr) : json(nullptr);
  return value;
}

}  // namespace vyn::git::worktrees

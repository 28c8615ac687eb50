// get_rows, find_row, search_commits and search_bodies: reads of the current history model
// under the repository's read lock, and the message search through git.
#include <algorithm>

#include "core/dispatch/commands.h"
#include "core/dispatch/dispatch.h"
#include "core/repo/paths.h"
#include "core/text.h"

namespace vyn::dispatch {
namespace {

// Keeps the order of `rows`, duplicates included.
json row_numbers(const std::vector<std::uint32_t>& rows) {
  json out = json::array();
  for (std::uint32_t row : rows) out.push_back(row);
  return out;
}

// Runs the message search on a thread of its own: its git is killed when the search is
// replaced or times out, and its result is dropped.
void start_search(const std::shared_ptr<repo::RepoManager>& manager,
                  const std::shared_ptr<repo::Repo>& repo, std::vector<std::string> args,
                  const std::shared_ptr<SearchRun>& run) {
  // The lambda holds copies of the repo and run pointers, so both stay alive after search_bodies
  // has stopped waiting on a timeout or replacement; run->token() is what lets that git run be
  // killed.
  manager->spawn_background([repo, args = std::move(args), run] {
    auto output = repo->runner.run_checked(repo->worktree(), args, /*write=*/false, run->token());
    if (!output) {
      run->finish(std::unexpected(std::move(output.error())));
    } else {
      run->finish(output->text());
    }
  });
}

}  // namespace

// The page is returned as a model object, not JSON; the caller serializes it with
// page->serialize() or page->json_text().
Result<repo::RowsPage> get_rows(const CorePtr& core, const dto::GetRowsArgs& args) {
  auto manager = core->repos();
  if (!manager) return fail(std::move(manager.error()));
  return (*manager)->rows(args.repo_id, args.generation, args.start, args.count);
}

Result<json> find_row(const CorePtr& core, const dto::HashArgs& args) {
  auto repo = find_repo(*core, args.repo_id);
  if (!repo) return fail(std::move(repo.error()));
  const auto row = (*repo)->read_slot(
      [&](const repo::Slot& slot) { return slot.state.find_row(args.hash); });
  // The reply is null when the hash names no loaded row.
  return row ? json(*row) : json(nullptr);
}

Result<json> search_commits(const CorePtr& core, const dto::SearchArgs& args) {
  auto repo = find_repo(*core, args.repo_id);
  if (!repo) return fail(std::move(repo.error()));
  const auto rows = (*repo)->read_slot(
      [&](const repo::Slot& slot) { return slot.state.search(args.query); });
  return row_numbers(rows);
}

Result<json> search_bodies(const CorePtr& core, const dto::SearchArgs& args) {
  auto manager = core->repos();
  if (!manager) return fail(std::move(manager.error()));
  auto found = (*manager)->get(args.repo_id);
  if (!found) return fail(std::move(found.error()));
  const auto& repo = *found;

  // When body_search_args gives no arguments, git is not run, `output` stays empty and the reply
  // has the current generation with an empty row list.
  auto git_args = repo->read_slot(
      [&](const repo::Slot& slot) { return slot.state.body_search_args(args.query); });
  std::string output;
  if (git_args) {
    const auto limit = core->search_limit();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto run = std::make_shared<SearchRun>();
    // Registering the run under the repository id before starting git is what lets a newer search
    // end this one as replaced; leave comes after the wait on every outcome.
    core->searches().enter(repo->id, run);
    start_search(*manager, repo, std::move(*git_args), run);
    auto [end, result] = run->wait(deadline);
    core->searches().leave(repo->id, run);
    switch (end) {
      case SearchRun::End::timed_out:
        return fail(ErrorCode::git_failed,
                    "The message search took longer than " + repo::seconds(limit) + ".");
      case SearchRun::End::replaced:
        return fail(ErrorCode::git_failed, "The message search was replaced by a newer one.");
      case SearchRun::End::finished:
        if (!*result) return fail(std::move(result->error()));
        output = std::move(**result);
        break;
    }
  }

  // The generation and the rows are read in one read_slot call, so the row numbers belong to the
  // generation that is sent with them.
  auto [generation, rows] = repo->read_slot([&](const repo::Slot& slot) {
    return std::pair(slot.state.generation(), rows_of_hashes(slot.state, output));
  });
  // Sorting and then removing adjacent duplicates turns matches [7, 3, 7] into [3, 7].
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  json out = json::object();
  out["generation"] = generation;
  out["rows"] = row_numbers(rows);
  return out;
}

std::vector<std::uint32_t> rows_of_hashes(const repo::RepoState& model, std::string_view text) {
  std::vector<std::uint32_t> rows;
  for (std::string_view line : text::lines(text)) {
    // Trimming drops a "\r" before the line end and any spaces, so "abc\r" is looked up as "abc".
    line = text::trim(line);
    if (line.empty()) continue;
    if (auto row = model.find_row(line)) rows.push_back(*row);
  }
  return rows;
}

}  // namespace vyn::dispatch

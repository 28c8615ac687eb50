// The commands' bodies, one function per command, grouped by file as the dispatcher's table
// groups them. Each gets its arguments already read and returns the reply's JSON value or the
// command's error. Internal to the dispatcher.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/core.h"
#include "core/dispatch_args.h"
#include "core/dto/args.h"
#include "core/error.h"
#include "core/git/worktrees.h"
#include "core/repo/graph_row.h"
#include "core/repo/state.h"

namespace vyn::dispatch {

using json = nlohmann::json;
using CorePtr = std::shared_ptr<Core>;

// The manager's repository with that id; the start-up problem or unknown_repo otherwise.
Result<std::shared_ptr<repo::Repo>> find_repo(const Core& core, std::uint32_t id);

// A folder the page names as one of the repository's worktrees, as git lists it (canonical
// paths): `shown` as the page wrote it, `wanted` made canonical, `present` when its folder is
// there. Fails with bad_request when git does not list it.
struct NamedWorktree {
  git::worktrees::WorktreeEntry entry;
  std::string shown;
  std::string wanted;
  bool present = false;
};
Result<NamedWorktree> named_worktree(const repo::Repo& repo, const std::filesystem::path& path);

// ---- repository commands ----
Result<json> open_repo(const CorePtr& core, dto::OpenRepoArgs args);
Result<json> close_repo(const CorePtr& core, const dto::RepoArgs& args);
Result<json> refresh(const CorePtr& core, const dto::RepoArgs& args);
Result<json> get_snapshot(const CorePtr& core, const dto::RepoArgs& args);
Result<json> set_view_options(const CorePtr& core, dto::ViewOptionsArgs args);
Result<json> set_active_worktree(const CorePtr& core, const dto::SetActiveWorktreeArgs& args);
Result<json> fetch(const CorePtr& core, const dto::RepoArgs& args);
Result<json> set_window_focused(const CorePtr& core, const dto::FocusArgs& args);

// ---- history queries ----
Result<repo::RowsPage> get_rows(const CorePtr& core, const dto::GetRowsArgs& args);
Result<json> find_row(const CorePtr& core, const dto::HashArgs& args);
Result<json> search_commits(const CorePtr& core, const dto::SearchArgs& args);
Result<json> search_bodies(const CorePtr& core, const dto::SearchArgs& args);

// ---- commit details and worktree files ----
inline constexpr std::size_t kMaxWorktreeFiles = 5000;
Result<json> commit_details(const CorePtr& core, const dto::HashArgs& args);
Result<json> worktree_files(const CorePtr& core, const dto::WorktreeFilesArgs& args);

// ---- worktree default path ----
inline constexpr int kMaxWorktreePathTries = 1000;
Result<json> worktree_default_path(const CorePtr& core, const dto::DefaultPathArgs& args);

// ---- operations ----
Result<json> run_op(const CorePtr& core, json args);
Result<json> stop_op(const CorePtr& core, const dto::StopOpArgs& args);

// ---- settings, launcher, editor, log and timing marks ----
Result<json> get_app_state(const CorePtr& core);
Result<json> update_settings(const CorePtr& core, dto::UpdateSettingsArgs args);
Result<json> reset_settings(const CorePtr& core);
Result<json> remove_recent(const CorePtr& core, dto::RemoveRecentArgs args);
Result<json> save_session(const CorePtr& core, dto::SaveSessionArgs args);
Result<json> get_repo_prefs(const CorePtr& core, const dto::RepoArgs& args);
Result<json> set_repo_prefs(const CorePtr& core, dto::RepoPrefsArgs args);
Result<json> perf_mark(const CorePtr& core, dto::PerfMarkArgs args);
Result<json> command_log(const CorePtr& core, const dto::CommandLogArgs& args);
Result<json> install_cli(const CorePtr& core, dto::InstallCliArgs args);
Result<json> uninstall_cli(const CorePtr& core);
Result<json> take_opened_paths(const CorePtr& core);
Result<json> open_in_editor(const CorePtr& core, const dto::OpenInEditorArgs& args);

}  // namespace vyn::dispatch

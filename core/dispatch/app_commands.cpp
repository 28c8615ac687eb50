// The commands that serve the application rather than one repository's history: the first
// state, settings and preferences, recents and tabs, timing marks, the command log, the shell
// launcher, the folders queued for opening and the editor.
#include "core/dispatch/commands.h"
#include "core/dispatch/jobs.h"
#include "core/editor/launch.h"
#include "core/editor/plan.h"
#include "core/editor/worktree_path.h"
#include "core/repo/paths.h"

namespace vyn::dispatch {
namespace {

json strings_to_value(const std::vector<std::string>& texts) {
  json out = json::array();
  for (const auto& text : texts) out.push_back(text);
  return out;
}

}  // namespace

// The state is gathered once, before encoding begins.
Result<json> get_app_state(const CorePtr& core) {
  const AppState state = core->app_state();
  return encode_reply([&] { return state.serialize(); });
}

// The manager gets the new fetch interval only after the write succeeds, so a failed write leaves
// the running interval unchanged.
Result<json> update_settings(const CorePtr& core, dto::UpdateSettingsArgs args) {
  auto settings = store_write(*core, [store = core->store(), patch = std::move(args.patch)] {
    return store->update_settings(patch);
  });
  if (!settings) return fail(std::move(settings.error()));
  // When the manager failed at start-up, the settings are still saved; only the push of the
  // interval is skipped.
  if (auto manager = core->repos()) (*manager)->set_fetch_interval(settings->fetch_interval_secs);
  return encode_reply([&] { return store::to_value(*settings); });
}

Result<json> reset_settings(const CorePtr& core) {
  // The reply is null, so the page gets no new settings from it.
  auto reset = store_write(*core, [store = core->store()] { return store->reset(); });
  if (!reset) return fail(std::move(reset.error()));
  return json(nullptr);
}

Result<json> remove_recent(const CorePtr& core, dto::RemoveRecentArgs args) {
  auto recents = store_write(*core, [store = core->store(), path = std::move(args.path)] {
    return store->remove_recent(path);
  });
  if (!recents) return fail(std::move(recents.error()));
  // The reply is the list of recents left after the removal.
  return encode_reply([&] { return store::recents_to_value(*recents); });
}

Result<json> save_session(const CorePtr& core, dto::SaveSessionArgs args) {
  store::Session session{std::move(args.tabs), std::move(args.active)};
  auto saved = store_write(*core, [store = core->store(), session = std::move(session)]() mutable {
    return store->save_session(std::move(session));
  });
  if (!saved) return fail(std::move(saved.error()));
  return json(nullptr);
}

// Preferences are keyed by the repository's root folder, and an unknown id fails before the store
// is read.
Result<json> get_repo_prefs(const CorePtr& core, const dto::RepoArgs& args) {
  auto root = core->repo_root(args.repo_id);
  if (!root) return fail(std::move(root.error()));
  const store::RepoPrefs prefs = core->store()->repo_prefs(*root);
  return encode_reply([&] { return store::to_value(prefs); });
}

Result<json> set_repo_prefs(const CorePtr& core, dto::RepoPrefsArgs args) {
  auto root = core->repo_root(args.repo_id);
  if (!root) return fail(std::move(root.error()));
  // The root is looked up before the write and moved into it, so the write never touches the
  // manager.
  auto prefs = store_write(*core, [store = core->store(), root = std::move(*root),
                                   patch = std::move(args.patch)] {
    return store->set_repo_prefs(root, patch);
  });
  if (!prefs) return fail(std::move(prefs.error()));
  return encode_reply([&] { return store::to_value(*prefs); });
}

Result<json> perf_mark(const CorePtr& core, dto::PerfMarkArgs args) {
  // Timing marks go through store_write like store writes, so they wait their turn on the same
  // path.
  auto marked = store_write(*core, [core, name = std::move(args.name), ms = args.ms]() -> Result<void> {
    core->perf_mark(name, ms);
    return {};
  });
  if (!marked) return fail(std::move(marked.error()));
  return json(nullptr);
}

Result<json> command_log(const CorePtr& core, const dto::CommandLogArgs& args) {
  const auto records =
      core->command_log()->query({args.since_id, args.repo_id, args.writes_only});
  // Records are filtered by since_id, repo id and writes_only.
  return encode_reply([&] { return git::command_records_to_value(records); });
}

Result<json> install_cli(const CorePtr& core, dto::InstallCliArgs args) {
  // The folder is passed as text and the install runs as a launcher job. Any failure is returned
  // as the command's error.
  auto status = launcher_job([core, folder = args.dir.string()] { return core->install_cli(folder); });
  if (!status) return fail(std::move(status.error()));
  return encode_reply([&] { return cli::to_value(*status); });
}

Result<json> uninstall_cli(const CorePtr& core) {
  auto reply = launcher_job([core] { return core->uninstall_cli(); });
  if (!reply) return fail(std::move(reply.error()));
  return encode_reply([&] { return cli::to_value(*reply); });
}

Result<json> take_opened_paths(const CorePtr& core) {
  // The queue is cleared by this call, so a second call returns an empty array.
  return encode_reply([&] { return strings_to_value(core->take_opened_paths()); });
}

Result<json> open_in_editor(const CorePtr& core, const dto::OpenInEditorArgs& args) {
  // The editor command is read from the settings at the time of each call.
  const auto command = core->store()->settings().editor_command;
  auto manager = core->repos();
  if (!manager) return fail(std::move(manager.error()));
  auto repo = (*manager)->get(args.repo_id);
  if (!repo) return fail(std::move(repo.error()));

  const std::string worktree = (*repo)->worktree();
  std::error_code error;
  // Symbolic links are resolved; when that fails, for example because the folder is gone, the
  // worktree text is used as it is.
  std::filesystem::path root = std::filesystem::canonical(worktree, error);
  if (error) root = worktree;

  std::optional<editor::Target> target;
  if (args.path) {
    // A requested path must lie inside the worktree, and its kind comes from editor::kind_of.
    auto inside = editor::inside_worktree(root, *args.path);
    if (!inside) return fail(std::move(inside.error()));
    target = editor::Target{*inside, editor::kind_of(*inside)};
  }
  auto plan = editor::launch_plan(editor::kPlatform, command, root, target);
  if (!plan) return fail(std::move(plan.error()));
  // The editor starts with the PATH of the manager's login shell.
  auto launched = editor::launch(plan->argv, plan->folder, (*manager)->login_path());
  if (!launched) return fail(std::move(launched.error()));
  // The reply is the plan's notice when it has one, otherwise null.
  return plan->notice ? json(*plan->notice) : json(nullptr);
}

}  // namespace vyn::dispatch

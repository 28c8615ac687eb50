/*
 * Turns a command name into its handler's reply: dispatch looks the name up, run switches on the
 * command, and with_args reads the JSON arguments into the command's record before any work,
 * returning a reading error without calling the handler. A std::exception thrown anywhere inside
 * run becomes an io error with the exception's text as detail. dispatch_text writes the reply as
 * compact JSON text with bytes that are not UTF-8 replaced, except for get_rows, whose page writes
 * its own text. find_repo, which the handlers share, looks a repository id up through the core's
 * manager and passes on the manager's error when it has none.
 */
#include "core/dispatch/dispatch.h"

#include "core/dispatch/commands.h"
#include "core/dispatch_args.h"

namespace vyn::dispatch {
namespace {

// Reads the arguments as `Args`, then runs `body` with the record.
template <class Args, class Body>
Result<json> with_args(std::string_view cmd, json args, Body&& body) {
  // A reading error returns here, so the body only ever runs with a fully read record.
  auto read = parse_args<Args>(cmd, std::move(args));
  if (!read) return fail(std::move(read.error()));
  return body(std::move(*read));
}

// Reads the arguments of a command without arguments, then runs `body`.
template <class Body>
Result<json> no_args(std::string_view cmd, json args, Body&& body) {
  // A command without arguments still goes through parse_args with the empty record, so its
  // arguments are read the same way as those of every other command.
  return with_args<dto::NoArgs>(cmd, std::move(args), [&](dto::NoArgs) { return body(); });
}

Result<json> run(const CorePtr& core, Command command, std::string_view cmd, json args) {
  switch (command) {
    case Command::fetch:
      return with_args<dto::RepoArgs>(cmd, std::move(args),
                                      [&](dto::RepoArgs a) { return fetch(core, a); });
    // run_op gets the raw JSON and reads it itself, so that a request whose arguments fail can
    // still give back its client's order number.
    case Command::run_op: return run_op(core, std::move(args));
    case Command::refresh:
      return with_args<dto::RepoArgs>(cmd, std::move(args),
                                      [&](dto::RepoArgs a) { return refresh(core, a); });
    case Command::stop_op:
      return with_args<dto::StopOpArgs>(cmd, std::move(args),
                                        [&](dto::StopOpArgs a) { return stop_op(core, a); });
    case Command::get_rows:
      return with_args<dto::GetRowsArgs>(cmd, std::move(args),
                                         [&](dto::GetRowsArgs a) -> Result<json> {
                                           // get_rows yields a page of rows rather than JSON, so
                                           // the page is serialized here; dispatch_text does not
                                           // come through this path for get_rows.
                                           auto page = get_rows(core, a);
                                           if (!page) return fail(std::move(page.error()));
                                           return encode_reply([&] { return page->serialize(); });
                                         });
    case Command::find_row:
      return with_args<dto::HashArgs>(cmd, std::move(args),
                                      [&](dto::HashArgs a) { return find_row(core, a); });
    case Command::open_repo:
      return with_args<dto::OpenRepoArgs>(
          cmd, std::move(args), [&](dto::OpenRepoArgs a) { return open_repo(core, std::move(a)); });
    case Command::perf_mark:
      return with_args<dto::PerfMarkArgs>(
          cmd, std::move(args), [&](dto::PerfMarkArgs a) { return perf_mark(core, std::move(a)); });
    case Command::close_repo:
      return with_args<dto::RepoArgs>(cmd, std::move(args),
                                      [&](dto::RepoArgs a) { return close_repo(core, a); });
    case Command::command_log:
      return with_args<dto::CommandLogArgs>(
          cmd, std::move(args), [&](dto::CommandLogArgs a) { return command_log(core, a); });
    case Command::install_cli:
      return with_args<dto::InstallCliArgs>(cmd, std::move(args), [&](dto::InstallCliArgs a) {
        return install_cli(core, std::move(a));
      });
    case Command::save_session:
      return with_args<dto::SaveSessionArgs>(cmd, std::move(args), [&](dto::SaveSessionArgs a) {
        return save_session(core, std::move(a));
      });
    case Command::get_snapshot:
      return with_args<dto::RepoArgs>(cmd, std::move(args),
                                      [&](dto::RepoArgs a) { return get_snapshot(core, a); });
    case Command::get_app_state:
      // The commands taking no arguments pass only the core to their handler.
      return no_args(cmd, std::move(args), [&] { return get_app_state(core); });
    case Command::remove_recent:
      return with_args<dto::RemoveRecentArgs>(cmd, std::move(args), [&](dto::RemoveRecentArgs a) {
        return remove_recent(core, std::move(a));
      });
    case Command::search_bodies:
      return with_args<dto::SearchArgs>(cmd, std::move(args),
                                        [&](dto::SearchArgs a) { return search_bodies(core, a); });
    case Command::uninstall_cli:
      return no_args(cmd, std::move(args), [&] { return uninstall_cli(core); });
    case Command::reset_settings:
      return no_args(cmd, std::move(args), [&] { return reset_settings(core); });
    case Command::search_commits:
      return with_args<dto::SearchArgs>(
          cmd, std::move(args), [&](dto::SearchArgs a) { return search_commits(core, a); });
    case Command::commit_details:
      return with_args<dto::HashArgs>(cmd, std::move(args),
                                      [&](dto::HashArgs a) { return commit_details(core, a); });
    case Command::worktree_files:
      return with_args<dto::WorktreeFilesArgs>(
          cmd, std::move(args), [&](dto::WorktreeFilesArgs a) { return worktree_files(core, a); });
    case Command::get_repo_prefs:
      return with_args<dto::RepoArgs>(cmd, std::move(args),
                                      [&](dto::RepoArgs a) { return get_repo_prefs(core, a); });
    case Command::set_repo_prefs:
      return with_args<dto::RepoPrefsArgs>(cmd, std::move(args), [&](dto::RepoPrefsArgs a) {
        return set_repo_prefs(core, std::move(a));
      });
    case Command::open_in_editor:
      return with_args<dto::OpenInEditorArgs>(
          cmd, std::move(args), [&](dto::OpenInEditorArgs a) { return open_in_editor(core, a); });
    case Command::update_settings:
      return with_args<dto::UpdateSettingsArgs>(
          cmd, std::move(args),
          [&](dto::UpdateSettingsArgs a) { return update_settings(core, std::move(a)); });
    case Command::set_view_options:
      return with_args<dto::ViewOptionsArgs>(cmd, std::move(args), [&](dto::ViewOptionsArgs a) {
        return set_view_options(core, std::move(a));
      });
    case Command::take_opened_paths:
      return no_args(cmd, std::move(args), [&] { return take_opened_paths(core); });
    case Command::set_window_focused:
      return with_args<dto::FocusArgs>(
          cmd, std::move(args), [&](dto::FocusArgs a) { return set_window_focused(core, a); });
    case Command::set_active_worktree:
      return with_args<dto::SetActiveWorktreeArgs>(
          cmd, std::move(args),
          [&](dto::SetActiveWorktreeArgs a) { return set_active_worktree(core, a); });
    case Command::worktree_default_path:
      return with_args<dto::DefaultPathArgs>(
          cmd, std::move(args),
          [&](dto::DefaultPathArgs a) { return worktree_default_path(core, a); });
  }
  // Reached only for a command value that matches no case above.
  return fail(unknown_command(cmd));
}

std::string json_text(const json& value) {
  // An indent of -1 writes compact JSON; ensure_ascii is false, so UTF-8 text stays as raw bytes,
  // and the replace handler writes U+FFFD for invalid UTF-8 instead of throwing.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// The manager itself can be unavailable, and its error is returned before any id lookup.
Result<std::shared_ptr<repo::Repo>> find_repo(const Core& core, std::uint32_t id) {
  auto manager = core.repos();
  if (!manager) return fail(std::move(manager.error()));
  return (*manager)->get(id);
}

Result<json> dispatch(const std::shared_ptr<Core>& core, std::string_view cmd, json args) {
  // An unknown name fails here, before the try block and before any argument is read.
  auto command = find_command(cmd);
  if (!command) return fail(unknown_command(cmd));
  try {
    // Only std::exception is caught; a throw of any other type leaves dispatch.
    return run(core, *command, cmd, std::move(args));
  } catch (const std::exception& e) {
    // Nothing in a command is meant to throw; one that does loses its answer, not the process.
    return fail(ErrorCode::io, "The command failed unexpectedly", std::string(e.what()));
  }
}

Result<std::string> dispatch_text(const std::shared_ptr<Core>& core, std::string_view cmd,
                                  json args) {
  // The name is compared byte for byte, so only exactly "get_rows" takes the direct path, where
  // the page writes its JSON text without building a JSON value first.
  if (cmd == "get_rows") {
    auto read = parse_args<dto::GetRowsArgs>(cmd, std::move(args));
    if (!read) return fail(std::move(read.error()));
    auto page = get_rows(core, *read);
    if (!page) return fail(std::move(page.error()));
    return page->json_text();
  }
  auto value = dispatch(core, cmd, std::move(args));
  if (!value) return fail(std::move(value.error()));
  // Every other command is serialized from its JSON value with the same settings as json_text.
  return json_text(*value);
}

}  // namespace vyn::dispatch

// The dispatcher's two conversions at its edges: a command's JSON arguments into its argument
// record, and a reply record into JSON; with the errors they fail with and the lookup of a
// command by name. Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/dto/args.h"
#include "core/error.h"

namespace vyn::dispatch {

// The bridge commands.
enum class Command : std::uint8_t {
  fetch,
  run_op,
  refresh,
  stop_op,
  get_rows,
  find_row,
  open_repo,
  perf_mark,
  close_repo,
  command_log,
  install_cli,
  save_session,
  get_snapshot,
  get_app_state,
  remove_recent,
  search_bodies,
  uninstall_cli,
  reset_settings,
  search_commits,
  commit_details,
  worktree_files,
  get_repo_prefs,
  set_repo_prefs,
  open_in_editor,
  update_settings,
  set_view_options,
  take_opened_paths,
  set_window_focused,
  set_active_worktree,
  worktree_default_path,
};

// Exact, case-sensitive match; nothing is trimmed.
std::optional<Command> find_command(std::string_view name);
std::string_view command_name(Command command);

// bad_request "Unknown command: {name}", no detail.
CoreError unknown_command(std::string_view name);
// bad_request "Bad arguments for {cmd}" with the reader's text as detail.
CoreError bad_arguments(std::string_view cmd, std::string detail);
// bad_request "Bad arguments for {cmd}", detail "expected a JSON object, got {args as JSON}" (a long one by its start only).
CoreError not_an_object(std::string_view cmd, const nlohmann::json& args);
// io "Could not encode the result" with the writer's text as detail.
CoreError encode_failed(std::string writer_text);

// Reads the arguments of command `cmd` (named as received) into `Args`. Only a JSON object
// is read, never the positional form. The value is taken over.
template <class Args>
Result<Args> parse_args(std::string_view cmd, nlohmann::json args) {
  if (!args.is_object()) return fail(not_an_object(cmd, args));
  auto read = Args::from_value(std::move(args));
  if (!read) return fail(bad_arguments(cmd, std::move(read.error())));
  return std::move(*read);
}

// run_op reads its client order number from a copy of the arguments first, so that the number
// can be released when the arguments as a whole cannot be read.
struct RunOpArgsRead {
  std::optional<dto::RunOpNumber> number;  // none when even the number could not be read
  Result<dto::RunOpArgs> args;
};
RunOpArgsRead parse_run_op_args(nlohmann::json args);

// Runs a reply writer (a callable giving the reply's JSON value). A writer that throws loses
// the answer only: the error is io "Could not encode the result".
template <class Write>
Result<nlohmann::json> encode_reply(Write&& write) noexcept {
  try {
    return std::forward<Write>(write)();
  } catch (const std::exception& e) {
    return fail(encode_failed(e.what()));
  }
}

// Reads `args` as the arguments of the command named `cmd`, exactly as the dispatcher does,
// and writes the record back as JSON. For looking at the readers from outside.
Result<nlohmann::json> read_args_as_json(std::string_view cmd, nlohmann::json args);

}  // namespace vyn::dispatch

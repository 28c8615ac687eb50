/*
 * Maps command names to the Command enum by their position in a name table, builds the bad_request
 * and io errors the dispatcher returns, and reads arguments back as JSON for inspection.
 * read_args_as_json looks the name up, picks the argument record type for that command, runs it
 * through parse_args and writes the record back with dto::to_value, so the caller sees exactly
 * what the reader kept. compact_text renders the argument value for the not-an-object error.
 */
#include "core/dispatch_args.h"

#include "core/text.h"

#include <array>
#include <vector>

namespace vyn::dispatch {
namespace {

// The order must match the Command enum: find_command returns the index as the enumerator and
// command_name indexes back, so a name inserted in only one of the two places mislabels every
// command after it.
constexpr std::array<std::string_view, 30> kCommandNames = {
    "fetch",           "run_op",          "refresh",           "stop_op",
    "get_rows",        "find_row",        "open_repo",         "perf_mark",
    "close_repo",      "command_log",     "install_cli",       "save_session",
    "get_snapshot",    "get_app_state",   "remove_recent",     "search_bodies",
    "uninstall_cli",   "reset_settings",  "search_commits",    "commit_details",
    "worktree_files",  "get_repo_prefs",  "set_repo_prefs",    "open_in_editor",
    "update_settings", "set_view_options", "take_opened_paths", "set_window_focused",
    "set_active_worktree", "worktree_default_path",
};

// Compact JSON text of `value`, as its writer would give it, written without recursion: the
// arguments may nest deeper than a recursive writer's stack allows. Bytes that are not UTF-8
// (possible only in a value built in code) are replaced rather than thrown on.
std::string compact_text(const nlohmann::json& value) {
  using json = nlohmann::json;
  // An indent of -1 gives the compact form, and error_handler_t::replace substitutes bytes that
  // are not valid UTF-8 instead of throwing.
  auto scalar = [](const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); };
  // One open array or object, plus the iterator to its next child; the vector of these stands in
  // for the call stack.
  struct Open {
    const json* container;
    json::const_iterator next;
  };
  std::string out;
  std::vector<Open> open;
  const json* current = &value;
  // Each pass first emits the pending value, if any, and then either closes the innermost
  // container or moves to its next child. Example: for [1,[2]] the passes write '[', then '1',
  // then ',' and '[', then '2', then ']' and ']'.
  for (;;) {
    if (current) {
      // Empty containers go through scalar, so they are never pushed and never need a closing
      // pass.
      if (current->is_structured() && !current->empty()) {
        out += current->is_array() ? '[' : '{';
        open.push_back({current, current->cbegin()});
      } else {
        out += scalar(*current);  // also "[]" and "{}"
      }
      current = nullptr;
    }
    if (open.empty()) return out;
    auto& top = open.back();
    if (top.next == top.container->cend()) {
      out += top.container->is_array() ? ']' : '}';
      open.pop_back();
      continue;
    }
    // A comma goes before every child except the first.
    if (top.next != top.container->cbegin()) out += ',';
    // Keys go through json so they get the same quoting and escaping as string values.
    if (top.container->is_object()) out += scalar(json(top.next.key())) + ':';
    current = &*top.next;
    ++top.next;
  }
}

// Uses the same parse_args path as the dispatcher and then writes the record back, so defaulted
// fields show up and failures keep their bad_request error.
template <class Args>
Result<nlohmann::json> read_back(std::string_view cmd, nlohmann::json args) {
  auto read = parse_args<Args>(cmd, std::move(args));
  if (!read) return fail(std::move(read.error()));
  return dto::to_value(*read);
}

}  // namespace

std::optional<Command> find_command(std::string_view name) {
  // A linear scan over the 30 names; only an exact match returns.
  for (std::size_t i = 0; i < kCommandNames.size(); ++i) {
    if (kCommandNames[i] == name) return static_cast<Command>(i);
  }
  return std::nullopt;
}

// There is no range check, so command must be one of the enumerators.
std::string_view command_name(Command command) {
  return kCommandNames[static_cast<std::size_t>(command)];
}

CoreError unknown_command(std::string_view name) {
  return CoreError::make(ErrorCode::bad_request, "Unknown command: " + text::quoted_prefix(name));
}

CoreError bad_arguments(std::string_view cmd, std::string detail) {
  return CoreError::make(ErrorCode::bad_request, "Bad arguments for " + std::string(cmd),
                         std::move(detail));
}

CoreError not_an_object(std::string_view cmd, const nlohmann::json& args) {
  // The value is rendered without recursion, so a deeply nested array sent in place of an object
  // cannot exhaust the stack while the message is built.
  return bad_arguments(cmd, "expected a JSON object, got " + text::quoted_prefix(compact_text(args)));
}

CoreError encode_failed(std::string writer_text) {
  return CoreError::make(ErrorCode::io, "Could not encode the result", std::move(writer_text));
}

RunOpArgsRead parse_run_op_args(nlohmann::json args) {
  // args starts as an error and is always overwritten below; number stays empty unless the
  // top-level read succeeds.
  RunOpArgsRead out{std::nullopt, std::unexpected(CoreError{})};
  // The number's keys hold scalars, so a copy of the top level reads the same as the whole
  // arguments and never walks (or copies) a large or deeply nested request.
  if (auto number = dto::RunOpNumber::from_value(dto::copy_top_level(args))) {
    out.number = std::move(*number);
  }
  // The number was already taken from a copy, so it is kept even when this full read fails.
  out.args = parse_args<dto::RunOpArgs>("run_op", std::move(args));
  return out;
}

Result<nlohmann::json> read_args_as_json(std::string_view cmd, nlohmann::json args) {
  auto command = find_command(cmd);
  if (!command) return fail(unknown_command(cmd));
  switch (*command) {
    case Command::get_app_state:
    case Command::uninstall_cli:
    case Command::reset_settings:
    case Command::take_opened_paths: return read_back<dto::NoArgs>(cmd, std::move(args));
    case Command::fetch:
    case Command::refresh:
    case Command::close_repo:
    case Command::get_snapshot:
    case Command::get_repo_prefs: return read_back<dto::RepoArgs>(cmd, std::move(args));
    case Command::open_repo: return read_back<dto::OpenRepoArgs>(cmd, std::move(args));
    case Command::get_rows: return read_back<dto::GetRowsArgs>(cmd, std::move(args));
    case Command::find_row:
    case Command::commit_details: return read_back<dto::HashArgs>(cmd, std::move(args));
    case Command::search_commits:
    case Command::search_bodies: return read_back<dto::SearchArgs>(cmd, std::move(args));
    case Command::set_view_options: return read_back<dto::ViewOptionsArgs>(cmd, std::move(args));
    case Command::set_window_focused: return read_back<dto::FocusArgs>(cmd, std::move(args));
    case Command::command_log: return read_back<dto::CommandLogArgs>(cmd, std::move(args));
    case Command::save_session: return read_back<dto::SaveSessionArgs>(cmd, std::move(args));
    // run_op goes through parse_run_op_args so that it is read exactly as the dispatcher reads it;
    // the number is dropped here and only the full record is written back.
    case Command::run_op: {
      auto read = parse_run_op_args(std::move(args));
      if (!read.args) return fail(std::move(read.args.error()));
      return dto::to_value(*read.args);
    }
    case Command::stop_op: return read_back<dto::StopOpArgs>(cmd, std::move(args));
    case Command::worktree_files: return read_back<dto::WorktreeFilesArgs>(cmd, std::move(args));
    case Command::set_active_worktree:
      return read_back<dto::SetActiveWorktreeArgs>(cmd, std::move(args));
    case Command::worktree_default_path:
      return read_back<dto::DefaultPathArgs>(cmd, std::move(args));
    case Command::set_repo_prefs: return read_back<dto::RepoPrefsArgs>(cmd, std::move(args));
    case Command::open_in_editor: return read_back<dto::OpenInEditorArgs>(cmd, std::move(args));
    case Command::update_settings: return read_back<dto::UpdateSettingsArgs>(cmd, std::move(args));
    case Command::remove_recent: return read_back<dto::RemoveRecentArgs>(cmd, std::move(args));
    case Command::install_cli: return read_back<dto::InstallCliArgs>(cmd, std::move(args));
    case Command::perf_mark: return read_back<dto::PerfMarkArgs>(cmd, std::move(args));
  }
  // Reached only when command holds a value outside the enum, because the switch names every
  // enumerator.
  return fail(unknown_command(cmd));
}

}  // namespace vyn::dispatch

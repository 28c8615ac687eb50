/*
 * Creates the core once per slot and routes page commands to the dispatcher. get_core lets one
 * creation run at a time under init_mutex_ and publishes its outcome in value_ under value_mutex_.
 * invoke_core and invoke_core_text fetch the core, dispatch the command and mask what needs
 * masking. envelope_text wraps the reply or the error in the JSON both shells send back.
 */
#include "core/startup/core_slot.h"

#include "core/cli/launcher.h"
#include "core/dispatch/dispatch.h"
#include "core/mask.h"
#include "core/startup/detect_git.h"
#include "core/startup/launch_path.h"
#include "core/store/config_dir.h"

namespace vyn::startup {

Result<std::shared_ptr<Core>> init_core(std::shared_ptr<EventSink> sink,
                                        const CreationInputs& inputs,
                                        std::shared_ptr<git::ChildSet> children) {
  // A supplied config_dir function replaces the application's lookup; its failure is the only
  // early return.
  auto config_dir = inputs.config_dir ? inputs.config_dir() : store::resolve_config_dir();
  if (!config_dir) return fail(std::move(config_dir.error()));
  // The environment is read once and used by both the launch folder and its problem check, so the
  // two judge the same value.
  const auto from_env = launch_path_from_env();
  auto launch = launch_path(inputs.first_argument, from_env);
  auto launch_trouble = launch_problem(inputs.first_argument, from_env);
  auto log = git::CommandLog::create();
  auto git = detect_git(log, children);
  // The git detection result goes in as it is, error included, so a core is made even when no git
  // answered.
  auto core = Core::assemble(std::move(*config_dir), std::move(launch), std::move(sink),
                             std::move(log), std::move(git), std::move(children),
                             std::move(launch_trouble));
  if (inputs.launcher_program) core->set_cli_program(*inputs.launcher_program);
  core->start_cli(cli::login_shell());
  core->open_startup_repos();
  // The callback runs before value_ is set, so other get_core callers are still waiting at
  // init_mutex_.
  if (inputs.on_created) inputs.on_created(core);
  return core;
}

CoreSlot::CoreSlot(std::shared_ptr<EventSink> sink, CreationInputs inputs,
                   std::shared_ptr<git::ChildSet> children)
    : sink_(std::move(sink)), inputs_(std::move(inputs)), children_(std::move(children)) {}

Result<std::shared_ptr<Core>> CoreSlot::get_core() {
  {
    std::lock_guard lock(value_mutex_);
    if (value_) return *value_;
  }
  // Checked again after taking the init lock: a caller that queued here during a creation gets
  // that outcome instead of creating a second core.
  std::lock_guard init(init_mutex_);
  {
    std::lock_guard lock(value_mutex_);
    if (value_) return *value_;
  }
  Result<std::shared_ptr<Core>> created = fail(CoreError{});
  try {
    created = init_core(sink_, inputs_, children_);
  } catch (const std::exception& e) {
    // Left empty: the next caller becomes the initialiser.
    return fail(ErrorCode::io, "Could not start the app's core", std::string(e.what()));
  }
  std::lock_guard lock(value_mutex_);
  value_ = created;
  return created;
}

Result<nlohmann::json> invoke_core(CoreSlot& slot, std::string_view cmd, nlohmann::json args) {
  auto core = slot.get_core();
  if (!core) return fail(std::move(core.error()));
  return invoke_core(*core, cmd, std::move(args));
}

Result<nlohmann::json> invoke_core(const std::shared_ptr<Core>& core, std::string_view cmd,
                                   nlohmann::json args) {
  auto reply = dispatch::dispatch(core, cmd, std::move(args));
  if (!reply) return fail(reply.error().masked());
  if (mask::masks_result_of(cmd)) mask::mask_value(*reply);
  return reply;
}

Result<std::string> invoke_core_text(CoreSlot& slot, std::string_view cmd, nlohmann::json args) {
  // Commands whose results are masked take the JSON path so the mask can apply; the text path
  // passes the dispatcher's text on unmasked.
  if (mask::masks_result_of(cmd)) {
    auto reply = invoke_core(slot, cmd, std::move(args));
    if (!reply) return fail(std::move(reply.error()));
    // Invalid UTF-8 is replaced rather than thrown on.
    return reply->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  auto core = slot.get_core();
  if (!core) return fail(std::move(core.error()));
  auto reply = dispatch::dispatch_text(*core, cmd, std::move(args));
  if (!reply) return fail(reply.error().masked());
  return reply;
}

std::string envelope_text(const Result<std::string>& reply) {
  // The reply is already JSON text and is spliced in without parsing.
  if (reply) return "{\"ok\":" + *reply + "}";
  nlohmann::json out = nlohmann::json::object();
  out["err"] = reply.error().serialize();
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vyn::startup

// Core creation, once per process, and the one bridge command. Both shells (the desktop
// window and the development server) make one CoreSlot at start-up and send every page
// command through invoke_core; the first of them to ask creates the core, every other caller
// waits for that creation and gets its outcome. A failed creation (no configuration folder)
// is kept and returned by every later call; it is never retried.
// Safe to share between threads; get_core blocks while the core is being created.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/core.h"
#include "core/error.h"
#include "core/event_sink.h"
#include "core/git/child_set.h"

namespace vyn::startup {

struct CreationInputs {
  // The program's first argument (a folder to open), when there is one.
  std::optional<std::filesystem::path> first_argument;
  // Runs once the core exists and has opened the saved session and the launch folder, before
  // the creation counts as done: the desktop shell hands it the folders opened before it
  // existed (Core::open_later). Must not wait.
  std::function<void(const std::shared_ptr<Core>&)> on_created;
  // Where the configuration folder is; empty: the application's rules
  // (store::resolve_config_dir). Tests give a folder that cannot be found.
  std::function<Result<std::filesystem::path>()> config_dir;
  // The program an installed `vyn` command starts; none: this process (the desktop program).
  // The development server names the desktop program, for it is not the application.
  std::optional<std::filesystem::path> launcher_program{};
};

// Creates the core: configuration folder (and migration), launch folder, command log, git,
// Core::assemble, the launcher's start-up check, the saved session and launch folder opened.
// Every git the core runs, its probes at creation included, is one of `children`.
// Fails only when the configuration folder cannot be found.
Result<std::shared_ptr<Core>> init_core(std::shared_ptr<EventSink> sink,
                                        const CreationInputs& inputs,
                                        std::shared_ptr<git::ChildSet> children);

class CoreSlot {
 public:
  // `sink` delivers events to the page; the core wraps it in its masking sink. Every child the
  // core and its creation start is one of `children`; a shell gives the set it also started
  // its early login PATH lookup in, so that the quit reaches that too.
  CoreSlot(std::shared_ptr<EventSink> sink, CreationInputs inputs,
           std::shared_ptr<git::ChildSet> children = std::make_shared<git::ChildSet>());

  // The core, creating it on the first call; or a copy of the creation's error.
  Result<std::shared_ptr<Core>> get_core();

  const std::shared_ptr<EventSink>& sink() const { return sink_; }

  // For quitting: ends every child of the core and of its creation (Core::quit), whether the
  // core exists yet or not; none starts afterwards.
  void quit() { children_->quit(); }

 private:
  const std::shared_ptr<EventSink> sink_;
  const CreationInputs inputs_;
  const std::shared_ptr<git::ChildSet> children_;

  std::mutex init_mutex_;  // one initialiser at a time; waiters queue here
  mutable std::mutex value_mutex_;
  std::optional<Result<std::shared_ptr<Core>>> value_;
};

// One page command: the core (or its creation error, as it is), then the dispatcher; a reply
// is masked unless the command's results are passed as they are, an error always is.
Result<nlohmann::json> invoke_core(CoreSlot& slot, std::string_view cmd, nlohmann::json args);
// The same on a core that exists.
Result<nlohmann::json> invoke_core(const std::shared_ptr<Core>& core, std::string_view cmd,
                                   nlohmann::json args);

// The same, with the reply written as JSON text (rows straight from the model).
Result<std::string> invoke_core_text(CoreSlot& slot, std::string_view cmd, nlohmann::json args);

// {"ok": reply} or {"err": {code, detail, message}} as JSON text: the envelope both shells
// answer the page with.
std::string envelope_text(const Result<std::string>& reply);

}  // namespace vyn::startup

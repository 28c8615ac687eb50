// What the shell needs of the core, and nothing more: the one seam between the GTK shell and
// the back end. The shell calls it only from worker threads, never from the main loop, so an
// implementation may block (a run of git, the core's creation). Implementations are shared
// between threads and must be safe to call concurrently.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/event_sink.h"

namespace vyn::desktop {

class Backend {
 public:
  virtual ~Backend() = default;

  // Gets the core, creating it on the first call. Concurrent callers wait for the one creation
  // and all get its outcome; a failed creation is kept and returned again, never retried.
  // Once the core exists, the implementation hands it to `opened_folders()` (attach) so that
  // folders queued before it existed are opened, exactly once.
  virtual Result<void> get_core() = 0;

  // Runs one bridge command to its end (creating the core first if needed) and returns the
  // reply envelope: {"ok": value} or {"err": {code, message, detail}}, already masked.
  virtual nlohmann::json invoke_core(const std::string& cmd, const nlohmann::json& args) = 0;

  // The same envelope as JSON text. The bridge hands the page text, which the page parses far
  // faster than the shell could build a script value of a large reply; an implementation that
  // can write a reply straight to text (rows from the model) saves building it as a value.
  virtual std::string invoke_core_text(const std::string& cmd, const nlohmann::json& args) {
    return invoke_core(cmd, args).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

  // The stored theme setting ("system", "light" or "dark") once the core exists; none when it
  // has none to offer.
  virtual std::optional<std::string> theme_setting() { return std::nullopt; }

  // For quitting: ends every git the back end runs, and none starts afterwards.
  virtual void quit() {}
};

// Made by the shell's set-up step, once the application exists: `sink` delivers events to the
// page (the core wraps it in its masking sink).
using BackendFactory = std::function<std::shared_ptr<Backend>(std::shared_ptr<EventSink> sink)>;

}  // namespace vyn::desktop

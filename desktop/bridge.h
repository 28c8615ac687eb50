// The page's one way into the shell: the script message handler "vyn" with reply. A message is
// {command, payload}; the reply is always resolved with an envelope ({"ok": v} or
// {"err": {code, message, detail}}) as JSON text, which the page script parses (a reply can
// only reject with a bare string, and a script value of a large reply is slow to build).
// `invoke_core` goes to the back end on a worker thread of its own and is answered on the main
// loop; the window commands are answered on the main loop; any other name is refused and
// reaches nothing. Everything here runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "desktop/backend.h"

namespace vyn::desktop {

inline constexpr const char* kBridgeHandlerName = "vyn";
inline constexpr std::string_view kInvokeCore = "invoke_core";

// Answers one call with its envelope as JSON text; callable once, on the main thread.
using Reply = std::function<void(std::string envelope)>;

// The envelope's text, as a reply carries it.
std::string envelope_text(const nlohmann::json& envelope);

// The shell's own commands besides invoke_core (the window and its folder picker): answers
// and returns true for a name it knows, returns false (reply untouched) for any other.
using ShellCommands =
    std::function<bool(const std::string& command, const nlohmann::json& payload, Reply& reply)>;

class Bridge {
 public:
  Bridge(std::shared_ptr<Backend> backend, ShellCommands shell_commands);

  // Registers the handler on `manager`; the bridge must outlive it.
  void attach(WebKitUserContentManager* manager);

  // Handles one decoded message (exposed for tests; the signal handler calls it).
  void handle(const nlohmann::json& message, Reply reply);

 private:
  std::shared_ptr<Backend> backend_;
  ShellCommands shell_commands_;
};

}  // namespace vyn::desktop

// The script the shell puts into every page before the page's own scripts run: the page-side
// half of the bridge, `window.vynShell`.
#pragma once

#include <string_view>

namespace vyn::desktop {

// window.vynShell:
//   call(command, payload)  -> Promise of the envelope {ok} | {err: {code, message, detail}}
//   invoke(cmd, args)       -> call("invoke_core", {cmd, args})
//   listen(name, handler)   -> unlisten function; handler gets the event's payload
//   onFolderDrag(handler)   -> unlisten function; handler gets {kind: "enter" | "leave"} or
//                              {kind: "drop", paths}
//   deliver(name, payload), deliverDrag(record): called by the shell only
extern const std::string_view kPageScript;

}  // namespace vyn::desktop

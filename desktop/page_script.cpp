/*
 * Holds the page-side bridge script as one raw string literal. The script defines window.vynShell
 * once, skipping a second run, and freezes it as a non-writable property. Calls post {command,
 * payload} to the vyn message handler and parse the reply as JSON, except invokeText, which
 * returns the text as it arrives.
 */
#include "desktop/page_script.h"

namespace vyn::desktop {

// Delivery walks a copy of each handler set, so a handler may unlisten while it runs; a throwing
// handler is logged and the rest still run.
const std::string_view kPageScript = R"JS((() => {
  if (window.vynShell) return;
  const handler = window.webkit.messageHandlers.vyn;
  const listeners = new Map();
  const dragHandlers = new Set();
  const subscribe = (set, fn) => {
    set.add(fn);
    return () => { set.delete(fn); };
  };
  const safely = (fn, value) => {
    try { fn(value); } catch (e) { console.error(e); }
  };
  const shell = {
    call(command, payload) {
      return handler.postMessage({ command, payload }).then(JSON.parse);
    },
    invoke(cmd, args) {
      return handler.postMessage({ command: 'invoke_core', payload: { cmd, args } }).then(JSON.parse);
    },
    invokeText(cmd, args) {
      return handler.postMessage({ command: 'invoke_core', payload: { cmd, args } });
    },
    listen(name, fn) {
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      const off = subscribe(set, fn);
      return () => {
        off();
        if (set.size === 0 && listeners.get(name) === set) listeners.delete(name);
      };
    },
    onFolderDrag(fn) {
      return subscribe(dragHandlers, fn);
    },
    deliver(name, payload) {
      const set = listeners.get(name);
      if (set) for (const fn of [...set]) safely(fn, payload);
    },
    deliverDrag(record) {
      for (const fn of [...dragHandlers]) safely(fn, record);
    },
  };
  Object.defineProperty(window, 'vynShell', { value: Object.freeze(shell) });
})();
)JS";

}  // namespace vyn::desktop

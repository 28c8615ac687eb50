/*
 * Receives the page's script messages, checks their shape and routes them. invoke_core runs the
 * back end on a worker thread and is answered on the main loop. Shell commands go to the injected
 * callback, and any other name gets a bad_request refusal. A shared PendingReply keeps the WebKit
 * reply alive until it is answered, and every answer is envelope text.
 */
#include "desktop/bridge.h"

#include <utility>

#include "desktop/color_scheme.h"
#include "desktop/envelope.h"
#include "desktop/launch_marks.h"
#include "desktop/main_loop.h"

namespace vyn::desktop {

namespace {

// Builds a bad_request error envelope as text, which every refused call receives.
std::string refusal(std::string message, std::string detail) {
  return envelope_text(
      err_envelope(CoreError::make(ErrorCode::bad_request, std::move(message), std::move(detail))));
}

// Keeps the reply object and its script context alive until the answer is given.
class PendingReply {
 public:
  // Both objects gain a reference here and lose it in the destructor, so they outlive the signal
  // handler that delivered them.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    // If the text cannot become a script string, the call is rejected with a message instead of
    // being left unanswered.
    if (value == nullptr) {
      webkit_script_message_reply_return_error_message(reply_, "The shell could not encode the reply");
    } else {
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    }
  }

  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  // This is shared because the Reply is copied into the worker and main-loop closures. The WebKit
  // reply is released when the last copy goes.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  // A value the page cannot write as JSON (a lone surrogate in a string) or whose JSON is not
  // valid UTF-8 comes out as nothing or as a discarded value: neither is a message.
  nlohmann::json message = nlohmann::json::value_t::discarded;
  if (char* text = jsc_value_to_json(value, 0)) {
    // Parsing without exceptions turns invalid JSON into a discarded value instead of throwing.
    message = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
  }
  // The flag makes a second call through this same function object do nothing.
  Reply answer = [pending, answered = false](std::string envelope) mutable {
    if (answered) return;
    answered = true;
    pending->answer(envelope);
  };
  if (message.is_discarded()) {
    answer(refusal("The shell refused the call", "The message could not be read."));
  } else {
    bridge->handle(message, std::move(answer));
  }
  return TRUE;  // the reply is answered later
}

}  // namespace

std::string envelope_text(const nlohmann::json& envelope) {
  // Writes compact output. Invalid UTF-8 in strings is replaced instead of throwing, so building
  // the text does not fail on stray bytes.
  return envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Bridge::Bridge(std::shared_ptr<Backend> backend, ShellCommands shell_commands)
    : backend_(std::move(backend)), shell_commands_(std::move(shell_commands)) {}

void Bridge::attach(WebKitUserContentManager* manager) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandlerName,
                                                                         nullptr);
  // The signal detail must match kBridgeHandlerName, so renaming the handler means changing this
  // literal too.
  g_signal_connect(manager, "script-message-with-reply-received::vyn", G_CALLBACK(on_message), this);
}

void Bridge::handle(const nlohmann::json& message, Reply reply) {
  if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
    reply(refusal("The shell refused the call", "A call needs a command name."));
    return;
  }
  const std::string& command = message["command"].get_ref<const std::string&>();
  // A missing payload becomes null, and each command checks the shape of its own payload.
  nlohmann::json payload = message.value("payload", nlohmann::json());

  if (command == kInvokeCore) {
    if (!payload.is_object() || !payload.contains("cmd") || !payload["cmd"].is_string() ||
        !payload.contains("args")) {
      reply(refusal("The shell refused the call", "invoke_core needs a text cmd and args."));
      return;
    }
    std::string cmd = payload["cmd"].get<std::string>();
    // Launch marks only observe: the first-rows performance mark and any get_rows call are
    // recorded, then the command runs as usual.
    if (cmd == "perf_mark" && payload["args"].is_object() &&
        payload["args"].value("name", nlohmann::json()) == "first-rows") {
      launch_marks::mark(launch_marks::kFirstRowsDrawn);
    }
    if (cmd == "get_rows") launch_marks::mark(launch_marks::kFirstRowsAsked);
    nlohmann::json args = std::move(payload["args"]);
    // The worker holds its own reference to the back end, not to the bridge.
    auto backend = backend_;
    auto shared_reply = std::make_shared<Reply>(std::move(reply));
    // The worker gives its reference to the main loop, so that the reply (a WebKit object) is
    // released there and never on the worker.
    bool started = run_on_worker([backend, cmd = std::move(cmd), args = std::move(args),
                                  worker_reply = shared_reply]() mutable {
      std::string envelope;
      try {
        // Any exception from the back end becomes an io error envelope, so the page always gets an
        // answer.
        envelope = backend->invoke_core_text(cmd, args);
      } catch (...) {
        envelope = envelope_text(err_envelope(CoreError::make(ErrorCode::io, "The task failed")));
      }
      // The window's own chrome follows the page's theme, before the page hears of it.
      std::optional<std::string> theme;
      if (carries_theme(cmd)) {
        // The text is parsed back only for commands that may carry a theme. Unparsable text
        // becomes a discarded value and yields no theme.
        theme = theme_in_reply(cmd, nlohmann::json::parse(envelope, nullptr, false));
      }
      bool is_open = cmd == "open_repo";
      bool is_rows = cmd == "get_rows";
      post_to_main([reply = std::move(worker_reply), envelope = std::move(envelope),
                    theme = std::move(theme), is_open, is_rows] {
        if (theme) follow_theme_setting(*theme);
        (*reply)(std::move(envelope));
        launch_marks::mark(launch_marks::kFirstCallAnswered);
        if (is_open) launch_marks::mark(launch_marks::kOpenAnswered);
        if (is_rows) launch_marks::mark(launch_marks::kFirstRowsAnswered);
      });
    });
    // When no worker could start, the reply is answered here on the main thread.
    if (!started) {
      (*shared_reply)(envelope_text(err_envelope(CoreError::make(
          ErrorCode::io, "The task failed", "No thread could be started for the call."))));
    }
    return;
  }
  // The callback answers through the reply it is given. Only when it returns false, or when there
  // is no callback, is the refusal sent, with the unknown name as its detail.
  if (shell_commands_ && shell_commands_(command, payload, reply)) return;
  reply(refusal("Unknown shell command", command));
}

}  // namespace vyn::desktop

// Driving a shell's page from a test on the main thread: iterate the default main context
// until a condition holds, and run script in the page and read its value back as JSON.
#pragma once

#include <string>

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace vyn::desktop::testing {

template <class Pred>
bool pump_until(Pred done, int limit_ms = 20000) {
  gint64 end = g_get_monotonic_time() + gint64{limit_ms} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(500);
  }
  return true;
}

// Runs `body` as an async function in the page and returns its value as JSON ({"jsError": ...}
// when it throws, null for undefined).
inline nlohmann::json evaluate(WebKitWebView* view, const std::string& body) {
  struct Outcome {
    bool done = false;
    nlohmann::json value;
  } outcome;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          out->value = {{"jsError", error->message}};
          g_error_free(error);
        } else {
          if (jsc_value_is_undefined(value)) {
            out->value = nullptr;
          } else if (char* text = jsc_value_to_json(value, 0)) {
            out->value = nlohmann::json::parse(text, nullptr, false);
            g_free(text);
          }
          g_object_unref(value);
        }
        out->done = true;
      },
      &outcome);
  EXPECT_TRUE(pump_until([&] { return outcome.done; })) << body;
  return outcome.value;
}

}  // namespace vyn::desktop::testing

// The event sink that reaches the page: each event goes to every web view of the application
// by calling the page's delivery function with the name and payload as arguments. `emit` may
// be called from any thread; it never waits for the page and holds no lock.
#pragma once

#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "core/event_sink.h"

namespace vyn::desktop {

// Letters and digits (in the Unicode sense), "-", "/", ":" and "_"; nothing else, and not
// empty. A name that fails is never sent.
bool is_valid_event_name(std::string_view name);

// The application-wide emit shared by the sink and the menu: checks the name, then hands the
// event to the main loop, which calls the page function of every web view. Drops failures.
void emit_to_pages(GtkApplication* app, std::string_view name, const nlohmann::json& payload);

// Tags `window` as one whose `view` receives the application's events.
void register_event_view(GtkWindow* window, WebKitWebView* view);

class ShellSink : public EventSink {
 public:
  explicit ShellSink(GtkApplication* app);
  ~ShellSink() override;
  ShellSink(const ShellSink&) = delete;
  ShellSink& operator=(const ShellSink&) = delete;

  void emit(std::string_view name, nlohmann::json payload) override;

 private:
  GtkApplication* app_;
};

}  // namespace vyn::desktop

// Files dragged onto the window, with a real drag driven through the X server's test
// extension: the page gets the drag records, and the web view never opens the file.
#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <filesystem>
#include <string>

#include "desktop/app_config.h"
#include "desktop/folder_drop.h"
#include "desktop/shell.h"
#include "desktop/tests/test_backend.h"

namespace vyn::desktop::testing {
AssetTable test_page_assets();
}

namespace vyn::desktop {
namespace {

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

void pump_for(int ms) {
  gint64 end = g_get_monotonic_time() + gint64{ms} * 1000;
  pump_until([&] { return g_get_monotonic_time() > end; }, ms + 1000);
}

nlohmann::json evaluate(WebKitWebView* view, const std::string& body) {
  struct Outcome {
    bool done = false;
    nlohmann::json value;
  } outcome;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value != nullptr) {
          if (char* text = jsc_value_to_json(value, 0)) {
            out->value = nlohmann::json::parse(text, nullptr, false);
            g_free(text);
          }
          g_object_unref(value);
        }
        out->done = true;
      },
      &outcome);
  EXPECT_TRUE(pump_until([&] { return outcome.done; }));
  return outcome.value;
}

// Moves the real pointer and presses its button through the X server.
class Pointer {
 public:
  Pointer() : display_(gdk_x11_display_get_xdisplay(gdk_display_get_default())) {}
  void move(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
    pump_for(15);
  }
  void button(bool down) {
    XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
    XFlush(display_);
    pump_for(30);
  }
  // A drag from one point to another in small steps, as a hand would.
  void glide(int x0, int y0, int x1, int y1) {
    for (int i = 1; i <= 20; ++i) move(x0 + (x1 - x0) * i / 20, y0 + (y1 - y0) * i / 20);
  }

 private:
  Display* display_;
};

void offer_folders(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  const gchar* uris[] = {"file:///tmp/a%20folder", "file:///tmp/other", nullptr};
  gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

gboolean skip_fly_back(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) { return TRUE; }

void count_drag_end(GtkWidget*, GdkDragContext*, gpointer count) { ++*static_cast<int*>(count); }

TEST(FolderDrop, DropRecordsHoldTheLocalPathsOfFileUrls) {
  EXPECT_EQ(drop_record({"file:///a%20b", "https://x/y", "file://localhost/c", "file://h/d"}),
            nlohmann::json::parse(R"({"kind": "drop", "paths": ["/a b", "/c"]})"));
  EXPECT_EQ(drop_record({}), nlohmann::json::parse(R"({"kind": "drop", "paths": []})"));
}

TEST(FolderDrop, AFolderDraggedOntoThePageReachesItAsRecords) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  int has_xtest = 0;
  int ignored = 0;
  if (!XTestQueryExtension(gdk_x11_display_get_xdisplay(gdk_display_get_default()), &ignored,
                           &ignored, &ignored, &has_xtest)) {
    GTEST_SKIP() << "the X server has no test extension";
  }
  Shell shell(ShellOptions{generated_context(testing::test_page_assets()),
                           [](std::shared_ptr<EventSink> sink) {
                             return std::make_shared<testing::TestBackend>(sink);
                           },
                           false});
  ASSERT_TRUE(shell.start());
  WebKitWebView* view = shell.main_view();
  ASSERT_TRUE(pump_until([&] { return evaluate(view, "return window.pageReady === true") == true; }));
  gtk_window_move(shell.main_window(), 0, 0);

  // A source window beside the main one offering two file URLs.
  GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(source), 120, 120);
  gtk_window_move(GTK_WINDOW(source), 1400, 100);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(source), box);
  GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(offer_folders), nullptr);
  int drags_ended = 0;
  g_signal_connect(box, "drag-end", G_CALLBACK(count_drag_end), &drags_ended);
  // No fly-back animation after the drag that is not dropped: it would hold the pointer.
  g_signal_connect(box, "drag-failed", G_CALLBACK(skip_fly_back), nullptr);
  gtk_widget_show_all(source);
  pump_until([&] { return gtk_widget_get_mapped(source); });
  pump_for(200);

  int view_x = 0;
  int view_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &view_x, &view_y);
  GtkAllocation allocation;
  gtk_widget_get_allocation(GTK_WIDGET(view), &allocation);
  int target_x = view_x + allocation.x + allocation.width / 2;
  int target_y = view_y + allocation.y + allocation.height / 2;

  Pointer pointer;
  // Onto the page and back off again: enter, then leave.
  pointer.move(1460, 160);
  pointer.button(true);
  pointer.glide(1460, 160, target_x, target_y);
  pointer.glide(target_x, target_y, 1460, 160);
  pointer.button(false);
  ASSERT_TRUE(pump_until([&] { return evaluate(view, "return window.drags.length") == 2; }, 10000))
      << evaluate(view, "return window.drags");
  EXPECT_EQ(evaluate(view, "return window.drags"),
            nlohmann::json::parse(R"([{"kind": "enter"}, {"kind": "leave"}])"));

  // Onto the page and dropped: enter, then the drop with the paths; no leave in between, and
  // the page stays where it is. The source takes part in one drag at a time.
  ASSERT_TRUE(pump_until([&] { return drags_ended == 1; }));
  evaluate(view, "window.drags.length = 0; window.stayed = true");
  pointer.move(1460, 160);
  pointer.button(true);
  pointer.glide(1460, 160, target_x, target_y);
  pointer.button(false);
  ASSERT_TRUE(pump_until([&] { return evaluate(view, "return window.drags.length") == 2; }, 10000))
      << evaluate(view, "return window.drags");
  ASSERT_TRUE(pump_until([&] { return drags_ended == 2; }));
  EXPECT_EQ(evaluate(view, "return window.drags"),
            nlohmann::json::parse(
                R"([{"kind": "enter"}, {"kind": "drop", "paths": ["/tmp/a folder", "/tmp/other"]}])"));
  EXPECT_EQ(evaluate(view, "return window.stayed"), true);
  EXPECT_STREQ(webkit_web_view_get_uri(view), "vyn://app/index.html");

  gtk_widget_destroy(source);
}

}  // namespace
}  // namespace vyn::desktop

/*
 * Hands work between threads: post_to_main boxes the function on the heap for a one-shot idle
 * source, and run_on_worker starts one detached thread per call.
 */
#include "desktop/main_loop.h"

#include <glib.h>

#include <cstdio>
#include <thread>
#include <utility>

namespace vyn::desktop {

namespace {

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

// Called when the idle source is destroyed, so the boxed function is freed after its single run.
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)),
                  free_posted);
}

bool run_on_worker(std::function<void()> work) {
  try {
    std::thread([work = std::move(work)] {
      try {
        work();
      } catch (...) {
        // The work answers its own caller; nothing may escape a thread body.
      }
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "vyn: could not start a worker thread: %s\n", e.what());
    return false;
  }
}

}  // namespace vyn::desktop

#include "desktop/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "desktop/app_config.h"
#include "desktop/headless_handover.h"
#include "desktop/shell.h"

namespace vyn::desktop {

namespace {

// Building the context can recurse deeply (large generated tables); give it a known stack
// instead of whatever the default thread stack is.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  AssetTable assets;
  std::optional<AppContext> context;
  std::string failure;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), "vyn-context");
  try {
    job->context = generated_context(job->assets);
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

int fail_startup(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  return kStartupFailure;
}

}  // namespace

int run(int argc, char** argv, AssetTable assets, BackendFactory make_backend) {
  g_set_prgname(std::string(kProductName).c_str());

  ContextJob job{assets, std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_t thread;
  if (pthread_attr_init(&attributes) != 0 ||
      pthread_attr_setstacksize(&attributes, kContextStackBytes) != 0 ||
      pthread_create(&thread, &attributes, build_context, &job) != 0) {
    return fail_startup("unable to create thread with 8MiB stack");
  }
  pthread_attr_destroy(&attributes);
  if (int err = pthread_join(thread, nullptr); err != 0) return fail_startup(std::strerror(err));
  if (!job.context) {
    return fail_startup("vyn: the generated application context panicked during creation: " +
                        job.failure);
  }

  if (!gtk_init_check(&argc, &argv)) {
    std::string id(job.context->application_id);
    if (auto status = hand_over_to_running_instance(id, argc, argv)) {
      std::fflush(nullptr);
      std::_Exit(*status);
    }
    return fail_startup("vyn: building the application failed: cannot open a display");
  }
  int status = 0;
  {
    Shell shell(ShellOptions{*job.context, std::move(make_backend), true});
    status = shell.run(argc, argv);
  }
  // Quitting ends the process at once: calls still running on worker threads are abandoned
  // rather than left racing the teardown of static objects.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace vyn::desktop

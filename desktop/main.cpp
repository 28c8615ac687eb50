// The `vyn` program: the GTK shell around the process's one core.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "core/git/login_path.h"
#include "desktop/core_backend.h"
#include "desktop/launch_marks.h"
#include "desktop/run.h"

int main(int argc, char** argv) {
  // The login shell is slow: its PATH is resolved while GTK, WebKit and the window come up,
  // and core creation takes the same value. Its shell is one of the core's children, so that a
  // quit during start-up ends it too.
  auto children = std::make_shared<vyn::git::ChildSet>();
  vyn::git::prefetch_login_path(children);
  // Taken before GTK sees the arguments: it may take some of them out of argv.
  std::optional<std::filesystem::path> first_argument;
  if (argc > 1) first_argument = argv[1];
  return vyn::desktop::run(argc, argv, vyn::desktop::embedded_assets(),
                           [first_argument, children](std::shared_ptr<vyn::EventSink> sink) {
                             if (std::getenv("VYN_LAUNCH_MARKS") != nullptr) {
                               std::thread([children] {
                                 (void)vyn::git::login_path(children);
                                 vyn::desktop::launch_marks::mark(
                                     vyn::desktop::launch_marks::kLoginPathFound);
                               }).detach();
                             }
                             return std::make_shared<vyn::desktop::CoreBackend>(
                                 std::move(sink), first_argument, children);
                           });
}

// The shell with the test back end and the test page, for tests that need whole processes (a
// second launch, start-up failures). Prints "core ready" once the back end exists and
// "opened PATH" for every folder handed to it, one line each.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "desktop/run.h"
#include "desktop/tests/test_backend.h"

namespace vyn::desktop::testing {
AssetTable test_page_assets();
}

int main(int argc, char** argv) {
  using vyn::desktop::testing::TestBackend;
  // VYN_PROBE_NO_PAGE: start with an asset table that holds no page (a broken build).
  bool no_page = std::getenv("VYN_PROBE_NO_PAGE") != nullptr;
  return vyn::desktop::run(argc, argv,
                           no_page ? vyn::desktop::AssetTable()
                                   : vyn::desktop::testing::test_page_assets(),
                           [](std::shared_ptr<vyn::EventSink> sink) {
                             auto backend = std::make_shared<TestBackend>(sink);
                             backend->on_created = [] {
                               std::printf("core ready\n");
                               std::fflush(stdout);
                             };
                             backend->on_opened = [](const vyn::desktop::FolderList& folders) {
                               for (auto& folder : folders) std::printf("opened %s\n", folder.c_str());
                               std::fflush(stdout);
                             };
                             return backend;
                           });
}

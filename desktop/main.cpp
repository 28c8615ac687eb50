// The `vyn` program. Until the core library offers its creation and dispatcher, the shell runs
// with a back end that answers every command with the same error, so the window, the page and
// every path through the shell can already be used and tested.
#include <memory>

#include "desktop/envelope.h"
#include "desktop/run.h"

namespace {

class UnavailableBackend : public vyn::desktop::Backend {
 public:
  vyn::Result<void> get_core() override { return vyn::fail(problem()); }
  nlohmann::json invoke_core(const std::string&, const nlohmann::json&) override {
    return vyn::desktop::err_envelope(problem());
  }

 private:
  static vyn::CoreError problem() {
    return vyn::CoreError::make(vyn::ErrorCode::io, "The back end is not part of this build");
  }
};

}  // namespace

int main(int argc, char** argv) {
  return vyn::desktop::run(argc, argv, vyn::desktop::embedded_assets(),
                           [](std::shared_ptr<vyn::EventSink>) {
                             return std::make_shared<UnavailableBackend>();
                           });
}

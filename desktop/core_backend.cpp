#include "desktop/core_backend.h"

#include <string>
#include <utility>
#include <vector>

#include "core/dto/theme.h"
#include "core/store/store.h"
#include "desktop/envelope.h"
#include "desktop/opened_folders.h"

namespace vyn::desktop {
namespace {

// Folders opened before the core existed go to it once, in arrival order; later ones go
// straight through (the record calls the receiver under its lock, so none is lost between).
void attach_opened_folders(const std::shared_ptr<Core>& core) {
  opened_folders().attach([core](FolderList folders) {
    std::vector<std::string> paths;
    paths.reserve(folders.size());
    for (auto& folder : folders) paths.push_back(folder.string());
    core->open_later(std::move(paths));
  });
}

}  // namespace

CoreBackend::CoreBackend(std::shared_ptr<EventSink> sink,
                         std::optional<std::filesystem::path> first_argument,
                         std::shared_ptr<git::ChildSet> children)
    : slot_(std::move(sink),
            startup::CreationInputs{std::move(first_argument), attach_opened_folders, nullptr},
            std::move(children)) {}

Result<void> CoreBackend::get_core() {
  auto core = slot_.get_core();
  if (!core) return fail(core.error());
  return {};
}

std::string CoreBackend::invoke_core_text(const std::string& cmd, const nlohmann::json& args) {
  return startup::envelope_text(startup::invoke_core_text(slot_, cmd, args));
}

std::optional<std::string> CoreBackend::theme_setting() {
  auto core = slot_.get_core();
  if (!core || !(*core)->store()) return std::nullopt;
  return std::string(dto::name_of((*core)->store()->settings().theme));
}

nlohmann::json CoreBackend::invoke_core(const std::string& cmd, const nlohmann::json& args) {
  auto reply = startup::invoke_core(slot_, cmd, args);
  if (!reply) return err_envelope(reply.error());
  return ok_envelope(std::move(*reply));
}

}  // namespace vyn::desktop

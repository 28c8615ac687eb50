// The shell's back end: the process's one CoreSlot. The core is created by whichever comes
// first, the start-up task or the page's first command; once it exists, the folders opened
// from outside before then are handed to it. Safe to share between threads; both calls may
// block (core creation, git runs), so the shell makes them on worker threads.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "core/startup/core_slot.h"
#include "desktop/backend.h"

namespace vyn::desktop {

class CoreBackend : public Backend {
 public:
  // `children`: the set of every child the core starts (see CoreSlot).
  CoreBackend(std::shared_ptr<EventSink> sink, std::optional<std::filesystem::path> first_argument,
              std::shared_ptr<git::ChildSet> children = std::make_shared<git::ChildSet>());

  Result<void> get_core() override;
  nlohmann::json invoke_core(const std::string& cmd, const nlohmann::json& args) override;
  std::string invoke_core_text(const std::string& cmd, const nlohmann::json& args) override;
  std::optional<std::string> theme_setting() override;
  void quit() override { slot_.quit(); }

 private:
  startup::CoreSlot slot_;
};

}  // namespace vyn::desktop

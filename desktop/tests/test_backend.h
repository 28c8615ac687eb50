// A back end for the shell's tests: answers a few commands without any core, records every
// command it is given and the folders handed to it. Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/backend.h"
#include "desktop/envelope.h"
#include "desktop/opened_folders.h"

namespace vyn::desktop::testing {

class TestBackend : public Backend {
 public:
  explicit TestBackend(std::shared_ptr<EventSink> sink) : sink_(std::move(sink)) {}

  // Called (under the opened-folders lock) with every folder handed over.
  std::function<void(const FolderList&)> on_opened;
  // Called once, when the core is "created".
  std::function<void()> on_created;

  Result<void> get_core() override {
    std::call_once(created_, [this] {
      opened_folders().attach([this](FolderList folders) {
        {
          std::lock_guard lock(mutex_);
          opened_.insert(opened_.end(), folders.begin(), folders.end());
        }
        if (on_opened) on_opened(folders);
      });
      if (on_created) on_created();
    });
    return {};
  }

  // "get_app_state": a fixed state; "update_settings": settings with the patch's theme;
  // "reset_settings": null; "echo": the arguments; "emit": sends args.name with
  // args.payload through the shell's sink; "fail": a busy error; anything else: bad_request.
  nlohmann::json invoke_core(const std::string& cmd, const nlohmann::json& args) override {
    (void)get_core();
    {
      std::lock_guard lock(mutex_);
      commands_.push_back(cmd);
    }
    if (cmd == "get_app_state") return ok_envelope({{"backend", "test"}, {"version", "0.1.0"}});
    if (cmd == "echo") return ok_envelope(args);
    if (cmd == "emit") {
      sink_->emit(args.value("name", ""), args.value("payload", nlohmann::json()));
      return ok_envelope(nullptr);
    }
    if (cmd == "update_settings") {
      return ok_envelope({{"theme", args["patch"].value("theme", "system")}});
    }
    if (cmd == "reset_settings") return ok_envelope(nullptr);
    if (cmd == "fail") return err_envelope(CoreError::make(ErrorCode::busy, "Busy", "test detail"));
    return err_envelope(CoreError::make(ErrorCode::bad_request, "Unknown command: " + cmd));
  }

  std::vector<std::string> commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }

  FolderList opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  std::shared_ptr<EventSink> sink_;
  std::once_flag created_;
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  FolderList opened_;
};

}  // namespace vyn::desktop::testing

// The core's side of the shell launcher: the PATH and home it judges folders by, the login
// shell it asks, the application's own program, and the last answer of the shadow check. It
// answers install and remove with a `CliStatus` and emits "cli-changed" when the shadow
// check's answer changes.
// Safe to share between threads: one short mutex over the state, never held across the shadow
// check (a login shell, up to its time limit) or an emit.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/cli/shadow.h"
#include "core/cli/status.h"
#include "core/error.h"
#include "core/event_sink.h"

namespace vyn::cli {

struct LauncherEnv {
  std::string path;                              // PATH every launcher decision uses
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> shell;    // the login shell the shadow check asks
  std::optional<std::filesystem::path> program;  // written into the script
};

// path: the login PATH when known, else the process's PATH, else empty; home: HOME when set
// and not empty; program: this process's executable (/proc/self/exe resolved); no shell.
LauncherEnv env_paths(const std::optional<std::string>& login_path);

// The user's login shell from SHELL; an empty value counts as unset.
std::optional<std::filesystem::path> login_shell();

class Launcher : public std::enable_shared_from_this<Launcher> {
 public:
  // The shadow check's shells are children of `children` (the core's, which its quit ends).
  Launcher(LauncherEnv env, std::shared_ptr<EventSink> sink,
           std::shared_ptr<git::ChildSet> children,
           std::chrono::milliseconds shadow_limit = kShadowCheckLimit)
      : sink_(std::move(sink)),
        children_(std::move(children)),
        shadow_limit_(shadow_limit),
        env_(std::move(env)) {}

  // Sets the shell (and the PATH and home when given), then runs the shadow check on a
  // detached thread of its own.
  void start(std::optional<std::filesystem::path> shell, std::optional<std::string> path = {},
             std::optional<std::filesystem::path> home = {});
  // Runs the shadow check now; emits "cli-changed" when its stored answer changed.
  void refresh_shadow();
  CliStatus status() const;
  // The program the script starts from now on, in place of the one env_paths found.
  void set_program(std::filesystem::path program);
  // Installs into `folder`, which must be one of the candidates; waits for a new shadow check.
  // Refused while the program the script would start is not an executable file.
  Result<CliStatus> install(const std::string& folder);
  Result<UninstallReply> uninstall();

  // Checks started and the number of the newest one whose answer is stored (for tests).
  std::uint64_t checks_requested() const;
  std::uint64_t checks_applied() const;

 private:
  const std::shared_ptr<EventSink> sink_;
  const std::shared_ptr<git::ChildSet> children_;
  const std::chrono::milliseconds shadow_limit_;

  mutable std::mutex mutex_;
  LauncherEnv env_;
  std::optional<std::string> shadowed_by_;
  std::uint64_t requested_ = 0;
  std::uint64_t applied_ = 0;
};

}  // namespace vyn::cli

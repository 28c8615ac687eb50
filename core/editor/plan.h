// What to start to open a worktree or one of its files: the user's editor command when one is
// set, else the desktop's own way (a folder with its file manager, a file only in the default
// text editor, so that a file from a repository is never run). Pure apart from looking up the
// default text editor.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vyn::editor {

inline constexpr std::string_view kPlatform = "linux";

enum class TargetKind : std::uint8_t {
  file,   // metadata, following links, says regular file
  other,  // a folder, or metadata that cannot be read
};

struct Target {
  std::filesystem::path path;  // canonical
  TargetKind kind = TargetKind::other;
};

struct LaunchPlan {
  std::vector<std::string> argv;  // the program first
  std::string folder;             // the working folder of the process
  std::optional<std::string> notice;
  bool operator==(const LaunchPlan&) const = default;
};

// The kind of a path on disk.
TargetKind kind_of(const std::filesystem::path& path);

// `platform` is "linux" (or "macos"); `root` is the worktree's canonical path; no target opens
// the worktree itself.
Result<LaunchPlan> launch_plan(std::string_view platform,
                               const std::optional<std::string>& command,
                               const std::filesystem::path& root,
                               const std::optional<Target>& target);

}  // namespace vyn::editor

// The argument record of each bridge command, read from the command's `args` object (keys in
// byte order, unknown keys refused, missing keys in declaration order) and writable back as
// JSON. Plain values; `from_value` is a pure function of the value it takes over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/dto/patches.h"
#include "core/dto/reader.h"
#include "core/dto/run_op_args.h"
#include "core/repo/view_options.h"

namespace vyn::dto {

// Commands without arguments: any key is refused.
struct NoArgs {
  static Read<NoArgs> from_value(json value);
};

struct RepoArgs {
  std::uint32_t repo_id = 0;
  static Read<RepoArgs> from_value(json value);
};

struct OpenRepoArgs {
  std::filesystem::path path;
  bool restore = false;  // the open restores a tab of the saved session
  static Read<OpenRepoArgs> from_value(json value);
};

struct GetRowsArgs {
  std::uint32_t repo_id = 0;
  std::uint64_t generation = 0;
  std::uint32_t start = 0;
  std::uint32_t count = 0;
  static Read<GetRowsArgs> from_value(json value);
};

struct HashArgs {
  std::uint32_t repo_id = 0;
  std::string hash;
  static Read<HashArgs> from_value(json value);
};

struct SearchArgs {
  std::uint32_t repo_id = 0;
  std::string query;
  static Read<SearchArgs> from_value(json value);
};

struct ViewOptionsArgs {
  std::uint32_t repo_id = 0;
  repo::ViewOptions options;
  static Read<ViewOptionsArgs> from_value(json value);
};

struct FocusArgs {
  bool focused = false;
  static Read<FocusArgs> from_value(json value);
};

struct CommandLogArgs {
  std::uint64_t since_id = 0;
  std::optional<std::uint32_t> repo_id;  // none: every repository's records
  bool writes_only = false;
  static Read<CommandLogArgs> from_value(json value);
};

struct SaveSessionArgs {
  std::vector<std::string> tabs;
  std::optional<std::string> active;
  static Read<SaveSessionArgs> from_value(json value);
};

struct StopOpArgs {
  std::uint32_t repo_id = 0;
  std::uint64_t op_id = 0;
  static Read<StopOpArgs> from_value(json value);
};

// worktree_files and set_active_worktree take the same keys.
struct WorktreePathArgs {
  std::uint32_t repo_id = 0;
  std::filesystem::path path;
  static Read<WorktreePathArgs> from_value(json value);
};
using WorktreeFilesArgs = WorktreePathArgs;
using SetActiveWorktreeArgs = WorktreePathArgs;

struct DefaultPathArgs {
  std::uint32_t repo_id = 0;
  std::string branch;
  static Read<DefaultPathArgs> from_value(json value);
};

struct RepoPrefsArgs {
  std::uint32_t repo_id = 0;
  RepoPrefsPatch patch;
  static Read<RepoPrefsArgs> from_value(json value);
};

struct OpenInEditorArgs {
  std::uint32_t repo_id = 0;
  std::optional<std::string> path;  // none: the active worktree itself
  static Read<OpenInEditorArgs> from_value(json value);
};

struct UpdateSettingsArgs {
  SettingsPatch patch;
  static Read<UpdateSettingsArgs> from_value(json value);
};

struct RemoveRecentArgs {
  std::string path;
  static Read<RemoveRecentArgs> from_value(json value);
};

struct InstallCliArgs {
  std::filesystem::path dir;
  static Read<InstallCliArgs> from_value(json value);
};

struct PerfMarkArgs {
  std::string name;
  double ms = 0;
  static Read<PerfMarkArgs> from_value(json value);
};

json to_value(const NoArgs& args);
json to_value(const RepoArgs& args);
json to_value(const OpenRepoArgs& args);
json to_value(const GetRowsArgs& args);
json to_value(const HashArgs& args);
json to_value(const SearchArgs& args);
json to_value(const ViewOptionsArgs& args);
json to_value(const FocusArgs& args);
json to_value(const CommandLogArgs& args);
json to_value(const SaveSessionArgs& args);
json to_value(const StopOpArgs& args);
json to_value(const WorktreePathArgs& args);
json to_value(const DefaultPathArgs& args);
json to_value(const RepoPrefsArgs& args);
json to_value(const OpenInEditorArgs& args);
json to_value(const UpdateSettingsArgs& args);
json to_value(const RemoveRecentArgs& args);
json to_value(const InstallCliArgs& args);
json to_value(const PerfMarkArgs& args);

}  // namespace vyn::dto

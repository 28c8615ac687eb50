// Changes to the settings and to one repository's preferences, as update_settings and
// set_repo_prefs carry them. A key left out changes nothing. Plain values; readers are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/dto/reader.h"
#include "core/dto/theme.h"

namespace vyn::dto {

struct SettingsPatch {
  std::optional<Theme> theme;
  std::optional<std::uint32_t> fetch_interval_secs;
  // Three states: absent leaves the editor command alone, null clears it, text sets it.
  std::optional<std::optional<std::string>> editor_command;
  std::optional<std::string> worktree_pattern;

  bool operator==(const SettingsPatch&) const = default;
};

Read<SettingsPatch> read_settings_patch(json& value);
// `editorCommand` is left out when it leaves the command alone, so that the three states
// read back as they were.
json to_value(const SettingsPatch& patch);

struct RepoPrefsPatch {
  std::optional<bool> merge_no_ff;

  bool operator==(const RepoPrefsPatch&) const = default;
};

Read<RepoPrefsPatch> read_repo_prefs_patch(json& value);
json to_value(const RepoPrefsPatch& patch);

}  // namespace vyn::dto

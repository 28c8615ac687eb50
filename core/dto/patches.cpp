/*
 * Reads and writes the settings and repo-preference patches through field tables in which each key
 * may be absent. editorCommand is the exception: it is held as a nested optional, so absent, null
 * and a string give three different results, and it has its own reader and writer in the table.
 */
#include "core/dto/patches.h"

namespace vyn::dto {
namespace {

constexpr Presence opt = Presence::optional;

using EditorCommand = std::optional<std::optional<std::string>>;

// Present: null clears, a string sets.
Read<EditorCommand> read_editor_command(json& value) {
  // A null value gives an engaged outer optional holding an empty inner one, so {"editorCommand":
  // null} becomes optional(nullopt), while an absent key leaves the outer optional empty.
  if (value.is_null()) return EditorCommand(std::in_place, std::nullopt);
  auto text = read_string(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return EditorCommand(std::in_place, std::move(*text));
}

void write_editor_command(const SettingsPatch& patch, json& object, std::string_view key) {
  // Writes the key only when the outer optional is engaged, so an absent editorCommand is not
  // written at all.
  if (patch.editor_command) object[std::string(key)] = write_value(*patch.editor_command);
}

constexpr RecordForm kSettingsForm{"struct SettingsPatch"};
constexpr Field<SettingsPatch> kSettingsFields[] = {
    field<&SettingsPatch::theme, read_optional<read_theme>>("theme", opt),
    field<&SettingsPatch::fetch_interval_secs, read_optional<read_u32>>("fetchIntervalSecs", opt),
    // Defaulted rather than optional: absent and null mean different things.
    {"editorCommand", Presence::defaulted,
     &read_member<&SettingsPatch::editor_command, read_editor_command>, &write_editor_command},
    field<&SettingsPatch::worktree_pattern, read_optional<read_string>>("worktreePattern", opt),
};

constexpr RecordForm kRepoPrefsForm{"struct RepoPrefsPatch"};
constexpr Field<RepoPrefsPatch> kRepoPrefsFields[] = {
    field<&RepoPrefsPatch::merge_no_ff, read_optional<read_bool>>("mergeNoFf", opt),
};

}  // namespace

Read<SettingsPatch> read_settings_patch(json& value) {
  return read_record<SettingsPatch>(value, kSettingsForm, kSettingsFields);
}

json to_value(const SettingsPatch& patch) {
  return write_record<SettingsPatch>(patch, kSettingsFields);
}

Read<RepoPrefsPatch> read_repo_prefs_patch(json& value) {
  return read_record<RepoPrefsPatch>(value, kRepoPrefsForm, kRepoPrefsFields);
}

json to_value(const RepoPrefsPatch& patch) {
  return write_record<RepoPrefsPatch>(patch, kRepoPrefsFields);
}

}  // namespace vyn::dto

/*
 * Gives each argument record a table of fields, where each row ties a JSON key to the member it
 * fills, the reader for its value and a presence kind. from_value and to_value for a record both
 * run over the same table, through read_record and write_record, so a row added to a table is read
 * and written together. read_args turns the fixed-size table into a span, which lets a single
 * read_record serve every record type. The row order is the order in which missing keys are
 * reported.
 */
#include "core/dto/args.h"

#include <span>

#include "core/dto/view_options.h"

namespace vyn::dto {
namespace {

// These short names keep each row on one line; they are the three Presence kinds the tables use.
constexpr Presence req = Presence::required;
constexpr Presence opt = Presence::optional;
constexpr Presence dflt = Presence::defaulted;

// An empty span: NoArgs has no rows, so every key in its object is unknown to it.
constexpr std::span<const Field<NoArgs>> kNoArgs{};

// repoId is read by read_u32 into a 32-bit member.
constexpr Field<RepoArgs> kRepoArgs[] = {
    field<&RepoArgs::repo_id, read_u32>("repoId", req),
};

// path is required, while restore uses the defaulted kind rather than opt, so its member is a
// plain bool and not a std::optional.
constexpr Field<OpenRepoArgs> kOpenRepoArgs[] = {
    field<&OpenRepoArgs::path, read_path>("path", req),
    field<&OpenRepoArgs::restore, read_bool>("restore", dflt),
};

// All four keys are required; generation is read as 64-bit, while repoId, start and count are read
// as 32-bit.
constexpr Field<GetRowsArgs> kGetRowsArgs[] = {
    field<&GetRowsArgs::repo_id, read_u32>("repoId", req),
    field<&GetRowsArgs::generation, read_u64>("generation", req),
    field<&GetRowsArgs::start, read_u32>("start", req),
    field<&GetRowsArgs::count, read_u32>("count", req),
};

// The dispatcher uses this record for both find_row and commit_details.
constexpr Field<HashArgs> kHashArgs[] = {
    field<&HashArgs::repo_id, read_u32>("repoId", req),
    field<&HashArgs::hash, read_string>("hash", req),
};

// The dispatcher uses this record for both search_commits and search_bodies.
constexpr Field<SearchArgs> kSearchArgs[] = {
    field<&SearchArgs::repo_id, read_u32>("repoId", req),
    field<&SearchArgs::query, read_string>("query", req),
};

// options is a nested record that read_view_options reads as a whole.
constexpr Field<ViewOptionsArgs> kViewOptionsArgs[] = {
    field<&ViewOptionsArgs::repo_id, read_u32>("repoId", req),
    field<&ViewOptionsArgs::options, read_view_options>("options", req),
};

constexpr Field<FocusArgs> kFocusArgs[] = {
    field<&FocusArgs::focused, read_bool>("focused", req),
};

// repoId pairs read_optional with the opt kind to fill a std::optional member; writesOnly is
// defaulted, like restore above.
constexpr Field<CommandLogArgs> kCommandLogArgs[] = {
    field<&CommandLogArgs::since_id, read_u64>("sinceId", req),
    field<&CommandLogArgs::repo_id, read_optional<read_u32>>("repoId", opt),
    field<&CommandLogArgs::writes_only, read_bool>("writesOnly", dflt),
};

// tabs is a required list of strings; active pairs read_optional with opt, so it may be left out.
constexpr Field<SaveSessionArgs> kSaveSessionArgs[] = {
    field<&SaveSessionArgs::tabs, read_strings>("tabs", req),
    field<&SaveSessionArgs::active, read_optional<read_string>>("active", opt),
};

// Both ids are required, and opId is read as 64-bit.
constexpr Field<StopOpArgs> kStopOpArgs[] = {
    field<&StopOpArgs::repo_id, read_u32>("repoId", req),
    field<&StopOpArgs::op_id, read_u64>("opId", req),
};

// One table serves WorktreeFilesArgs and SetActiveWorktreeArgs, which are both aliases of
// WorktreePathArgs.
constexpr Field<WorktreePathArgs> kWorktreePathArgs[] = {
    field<&WorktreePathArgs::repo_id, read_u32>("repoId", req),
    field<&WorktreePathArgs::path, read_path>("path", req),
};

constexpr Field<DefaultPathArgs> kDefaultPathArgs[] = {
    field<&DefaultPathArgs::repo_id, read_u32>("repoId", req),
    field<&DefaultPathArgs::branch, read_string>("branch", req),
};

// The patch is read as a whole by read_repo_prefs_patch, which comes from the patches header.
constexpr Field<RepoPrefsArgs> kRepoPrefsArgs[] = {
    field<&RepoPrefsArgs::repo_id, read_u32>("repoId", req),
    field<&RepoPrefsArgs::patch, read_repo_prefs_patch>("patch", req),
};

// This path is optional text read by read_string, not a filesystem path read by read_path as in
// the worktree table.
constexpr Field<OpenInEditorArgs> kOpenInEditorArgs[] = {
    field<&OpenInEditorArgs::repo_id, read_u32>("repoId", req),
    field<&OpenInEditorArgs::path, read_optional<read_string>>("path", opt),
};

constexpr Field<UpdateSettingsArgs> kUpdateSettingsArgs[] = {
    field<&UpdateSettingsArgs::patch, read_settings_patch>("patch", req),
};

// Unlike OpenRepoArgs, this path is read by read_string into a std::string.
constexpr Field<RemoveRecentArgs> kRemoveRecentArgs[] = {
    field<&RemoveRecentArgs::path, read_string>("path", req),
};

constexpr Field<InstallCliArgs> kInstallCliArgs[] = {
    field<&InstallCliArgs::dir, read_path>("dir", req),
};

// ms is read by read_f64 into a double; name is required text.
constexpr Field<PerfMarkArgs> kPerfMarkArgs[] = {
    field<&PerfMarkArgs::name, read_string>("name", req),
    field<&PerfMarkArgs::ms, read_f64>("ms", req),
};

// Argument records are read from the command's `args` object; the title only shows if one is
// ever handed something else.
template <class Args, class Fields>
Read<Args> read_args(json& value, std::string_view title, const Fields& fields) {
  // The span's extent comes from the deduced array type, so each table's size is never written out
  // by hand.
  return read_record<Args>(value, RecordForm{title}, std::span<const Field<Args>>(fields));
}

}  // namespace

// Each from_value passes the JSON it owns by reference to read_args, and each matching to_value
// writes from the same table, so a record read and then written keeps only the keys its table
// lists.
Read<NoArgs> NoArgs::from_value(json value) {
  return read_args<NoArgs>(value, "struct NoArgs", kNoArgs);
}
// With the empty table this always writes an empty record.
json to_value(const NoArgs& args) { return write_record<NoArgs>(args, kNoArgs); }

Read<RepoArgs> RepoArgs::from_value(json value) {
  return read_args<RepoArgs>(value, "struct RepoArgs", kRepoArgs);
}
json to_value(const RepoArgs& args) { return write_record<RepoArgs>(args, kRepoArgs); }

Read<OpenRepoArgs> OpenRepoArgs::from_value(json value) {
  return read_args<OpenRepoArgs>(value, "struct OpenRepoArgs", kOpenRepoArgs);
}
json to_value(const OpenRepoArgs& args) { return write_record<OpenRepoArgs>(args, kOpenRepoArgs); }

Read<GetRowsArgs> GetRowsArgs::from_value(json value) {
  return read_args<GetRowsArgs>(value, "struct GetRowsArgs", kGetRowsArgs);
}
json to_value(const GetRowsArgs& args) { return write_record<GetRowsArgs>(args, kGetRowsArgs); }

Read<HashArgs> HashArgs::from_value(json value) {
  return read_args<HashArgs>(value, "struct HashArgs", kHashArgs);
}
json to_value(const HashArgs& args) { return write_record<HashArgs>(args, kHashArgs); }

Read<SearchArgs> SearchArgs::from_value(json value) {
  return read_args<SearchArgs>(value, "struct SearchArgs", kSearchArgs);
}
json to_value(const SearchArgs& args) { return write_record<SearchArgs>(args, kSearchArgs); }

Read<ViewOptionsArgs> ViewOptionsArgs::from_value(json value) {
  return read_args<ViewOptionsArgs>(value, "struct ViewOptionsArgs", kViewOptionsArgs);
}
json to_value(const ViewOptionsArgs& args) { return write_record<ViewOptionsArgs>(args, kViewOptionsArgs); }

Read<FocusArgs> FocusArgs::from_value(json value) {
  return read_args<FocusArgs>(value, "struct FocusArgs", kFocusArgs);
}
json to_value(const FocusArgs& args) { return write_record<FocusArgs>(args, kFocusArgs); }

Read<CommandLogArgs> CommandLogArgs::from_value(json value) {
  return read_args<CommandLogArgs>(value, "struct CommandLogArgs", kCommandLogArgs);
}
json to_value(const CommandLogArgs& args) { return write_record<CommandLogArgs>(args, kCommandLogArgs); }

Read<SaveSessionArgs> SaveSessionArgs::from_value(json value) {
  return read_args<SaveSessionArgs>(value, "struct SaveSessionArgs", kSaveSessionArgs);
}
json to_value(const SaveSessionArgs& args) { return write_record<SaveSessionArgs>(args, kSaveSessionArgs); }

Read<StopOpArgs> StopOpArgs::from_value(json value) {
  return read_args<StopOpArgs>(value, "struct StopOpArgs", kStopOpArgs);
}
json to_value(const StopOpArgs& args) { return write_record<StopOpArgs>(args, kStopOpArgs); }

Read<WorktreePathArgs> WorktreePathArgs::from_value(json value) {
  return read_args<WorktreePathArgs>(value, "struct WorktreePathArgs", kWorktreePathArgs);
}
json to_value(const WorktreePathArgs& args) { return write_record<WorktreePathArgs>(args, kWorktreePathArgs); }

Read<DefaultPathArgs> DefaultPathArgs::from_value(json value) {
  return read_args<DefaultPathArgs>(value, "struct DefaultPathArgs", kDefaultPathArgs);
}
json to_value(const DefaultPathArgs& args) { return write_record<DefaultPathArgs>(args, kDefaultPathArgs); }

Read<RepoPrefsArgs> RepoPrefsArgs::from_value(json value) {
  return read_args<RepoPrefsArgs>(value, "struct RepoPrefsArgs", kRepoPrefsArgs);
}
json to_value(const RepoPrefsArgs& args) { return write_record<RepoPrefsArgs>(args, kRepoPrefsArgs); }

Read<OpenInEditorArgs> OpenInEditorArgs::from_value(json value) {
  return read_args<OpenInEditorArgs>(value, "struct OpenInEditorArgs", kOpenInEditorArgs);
}
json to_value(const OpenInEditorArgs& args) { return write_record<OpenInEditorArgs>(args, kOpenInEditorArgs); }

Read<UpdateSettingsArgs> UpdateSettingsArgs::from_value(json value) {
  return read_args<UpdateSettingsArgs>(value, "struct UpdateSettingsArgs", kUpdateSettingsArgs);
}
json to_value(const UpdateSettingsArgs& args) { return write_record<UpdateSettingsArgs>(args, kUpdateSettingsArgs); }

Read<RemoveRecentArgs> RemoveRecentArgs::from_value(json value) {
  return read_args<RemoveRecentArgs>(value, "struct RemoveRecentArgs", kRemoveRecentArgs);
}
json to_value(const RemoveRecentArgs& args) { return write_record<RemoveRecentArgs>(args, kRemoveRecentArgs); }

Read<InstallCliArgs> InstallCliArgs::from_value(json value) {
  return read_args<InstallCliArgs>(value, "struct InstallCliArgs", kInstallCliArgs);
}
json to_value(const InstallCliArgs& args) { return write_record<InstallCliArgs>(args, kInstallCliArgs); }

Read<PerfMarkArgs> PerfMarkArgs::from_value(json value) {
  return read_args<PerfMarkArgs>(value, "struct PerfMarkArgs", kPerfMarkArgs);
}
// The reply carries name and ms under the same keys they were read from.
json to_value(const PerfMarkArgs& args) { return write_record<PerfMarkArgs>(args, kPerfMarkArgs); }

}  // namespace vyn::dto

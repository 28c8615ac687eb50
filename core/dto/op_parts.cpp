/*
 * Converts the values nested in operation requests between JSON and C++: three name sets, the
 * merge source and a new worktree's branch choice. The three enums share read_set, which maps a
 * name to its table position and casts that position to the enum. The worktree branch carries no
 * tag, so its reader tries the Existing, Create and Detach shapes in turn, each on its own copy,
 * and keeps the first that reads. The writer visits the held shape with the same field tables.
 */
#include "core/dto/op_parts.h"

#include <array>

namespace vyn::dto {
namespace {

// Each table follows its enum's declaration order, and a position is the enumerator's value:
// "hard" at 2 is ResetMode::hard, and "default" at 0 is PullMode::default_.
constexpr std::array<std::string_view, 3> kTargetKinds = {"branch", "remote", "commit"};
constexpr std::array<std::string_view, 3> kResetModes = {"soft", "mixed", "hard"};
constexpr std::array<std::string_view, 3> kPullModes = {"default", "merge", "rebase"};

// Values inside a request come from its buffered members, which take {} as unit too.
template <class E, std::size_t N>
Read<E> read_set(json& value, const std::array<std::string_view, N>& names) {
  auto index = read_enum(value, names, /*empty_map_is_unit=*/true);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

// The false flag refuses unknown keys, so {kind, name, extra} fails; entry order is also the
// [kind, name] array order.
constexpr RecordForm kMergeTargetForm{"struct MergeTarget", false, Overflow::elements_in_sequence};
constexpr Field<MergeTarget> kMergeTargetFields[] = {
    field<&MergeTarget::kind, read_target_kind>("kind", Presence::required),
    field<&MergeTarget::name, read_string>("name", Presence::required),
};

using Existing = WorktreeBranch::Existing;
using Create = WorktreeBranch::Create;
using Detach = WorktreeBranch::Detach;

// Only the object form counts for the worktree branch; strict, like every request record.
constexpr RecordForm kBranchForm{"struct WorktreeBranch", false, Overflow::elements_in_sequence};
constexpr Field<Existing> kExistingFields[] = {
    field<&Existing::existing, read_string>("existing", Presence::required),
};
constexpr Field<Create> kCreateFields[] = {
    field<&Create::create, read_string>("create", Presence::required),
    field<&Create::at, read_string>("at", Presence::required),
};
constexpr Field<Detach> kDetachFields[] = {
    field<&Detach::detach, read_string>("detach", Presence::required),
};

// Fills out and returns true only when the whole object reads as Form; kBranchForm refuses unknown
// keys, so {"existing", "at"} fails Existing and matches no other form either.
template <class Form>
bool try_form(const json& value, std::span<const Field<Form>> fields, WorktreeBranch& out) {
  // Each attempt reads its own copy: a failed attempt must leave the value whole for the next.
  // The forms' keys hold strings, so nested containers only need their type kept.
  json copy = copy_top_level(value);
  auto read = read_record<Form>(copy, kBranchForm, fields);
  if (!read) return false;
  out.form = std::move(*read);
  return true;
}

}  // namespace

std::string_view name_of(TargetKind kind) { return kTargetKinds[static_cast<std::size_t>(kind)]; }
std::string_view name_of(ResetMode mode) { return kResetModes[static_cast<std::size_t>(mode)]; }
std::string_view name_of(PullMode mode) { return kPullModes[static_cast<std::size_t>(mode)]; }

Read<TargetKind> read_target_kind(json& value) { return read_set<TargetKind>(value, kTargetKinds); }
Read<ResetMode> read_reset_mode(json& value) { return read_set<ResetMode>(value, kResetModes); }
Read<PullMode> read_pull_mode(json& value) { return read_set<PullMode>(value, kPullModes); }

json to_value(TargetKind kind) { return std::string(name_of(kind)); }
json to_value(ResetMode mode) { return std::string(name_of(mode)); }
json to_value(PullMode mode) { return std::string(name_of(mode)); }

Read<MergeTarget> read_merge_target(json& value) {
  return read_record<MergeTarget>(value, kMergeTargetForm, kMergeTargetFields);
}

json to_value(const MergeTarget& target) {
  return write_record<MergeTarget>(target, kMergeTargetFields);
}

Read<WorktreeBranch> read_worktree_branch(json& value) {
  WorktreeBranch out;
  // Arrays and scalars are refused before any attempt. Each form needs its own key and refuses the
  // others, so at most one form can match; for example, {"create": "b", "at": "abc"} fails
  // Existing for lack of "existing" and then reads as Create.
  if (value.is_object() &&
      (try_form<Existing>(value, kExistingFields, out) ||
       try_form<Create>(value, kCreateFields, out) || try_form<Detach>(value, kDetachFields, out))) {
    return out;
  }
  return std::unexpected(std::string("data did not match any variant of untagged enum WorktreeBranch"));
}

json to_value(const WorktreeBranch& branch) {
  // Writes the held shape with the table it was read by, so {"detach": "abc"} comes back with the
  // same keys.
  return std::visit(
      [](const auto& form) -> json {
        using Form = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<Form, Existing>) return write_record<Existing>(form, kExistingFields);
        else if constexpr (std::is_same_v<Form, Create>) return write_record<Create>(form, kCreateFields);
        else return write_record<Detach>(form, kDetachFields);
      },
      branch.form);
}

}  // namespace vyn::dto
